import { InjectionToken } from '@angular/core';

/** The event record the shell hands to a registered callback. */
export interface ShellEventRecord {
  event: string;
  id: number;
  payload: unknown;
}

/** The page-API object that the window shell places in every page before its scripts run. */
export interface ShellIpc {
  invoke(cmd: string, args?: object): Promise<unknown>;
  transformCallback(fn: (record: ShellEventRecord) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __QUILLORA_IPC__?: ShellIpc;
  }
}

/** The shell's page API, or null when the page runs in an ordinary browser. */
export const SHELL_IPC = new InjectionToken<ShellIpc | null>('SHELL_IPC', {
  providedIn: 'root',
  factory: () => (typeof window === 'undefined' ? null : (window.__QUILLORA_IPC__ ?? null)),
});
