import { DestroyRef, inject, Injectable, signal } from '@angular/core';
import { ActivityEntry } from '../core/records';
import { ShellBridgeService, Unlisten } from '../core/shell-bridge.service';

/** The native activity log, oldest first; created on the first visit of the activity screen. */
@Injectable({ providedIn: 'root' })
export class ActivityService {
  readonly shell = inject(ShellBridgeService);
  readonly records = signal<ActivityEntry[]>([]);
  private unlisten: Unlisten | null = null;
  private destroyed = false;

  constructor() {
    inject(DestroyRef).onDestroy(() => {
      this.destroyed = true;
      this.unlisten?.();
      this.unlisten = null;
    });
    void this.init();
  }

  private async init(): Promise<void> {
    await this.refresh();
    if (this.destroyed) return;
    const unlisten = await this.shell.listen<null>('activity-log-updated', () => void this.refresh());
    if (this.destroyed) {
      unlisten();
      return;
    }
    this.unlisten = unlisten;
  }

  async refresh(): Promise<void> {
    if (this.destroyed) return;
    try {
      const records = await this.shell.invoke<ActivityEntry[]>('get_activity_log');
      if (this.destroyed) return;
      this.records.set(records);
    } catch {
      // The previous list stays on the screen.
    }
  }
}
