import { inject, Injectable } from '@angular/core';
import { browserStubInvoke } from './browser-stub';
import { SHELL_IPC, ShellEventRecord } from './shell-ipc';

export type Unlisten = () => void;

/** The page's one path to the native side. */
@Injectable({ providedIn: 'root' })
export class ShellBridgeService {
  private readonly ipc = inject(SHELL_IPC);
  readonly inShell = this.ipc !== null;

  invoke<T>(cmd: string, args?: object): Promise<T> {
    if (this.ipc === null) {
      return browserStubInvoke(cmd) as Promise<T>;
    }
    return this.ipc.invoke(cmd, args ?? {}) as Promise<T>;
  }

  async listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
    const ipc = this.ipc;
    if (ipc === null) {
      return () => undefined;
    }
    const callbackId = ipc.transformCallback((record: ShellEventRecord) =>
      handler(record.payload as T),
    );
    let eventId: unknown;
    try {
      eventId = await ipc.invoke('plugin:event|listen', {
        event,
        target: { kind: 'Any' },
        handler: callbackId,
      });
    } catch (err) {
      // A refused subscription must not leave a dangling callback behind.
      ipc.unregisterCallback(callbackId);
      throw err;
    }
    return () => {
      ipc.unregisterCallback(callbackId);
      ipc
        .invoke('plugin:event|unlisten', { event, eventId })
        .catch((err: unknown) => console.error(`Failed to unlisten from ${event}`, err));
    };
  }
}
