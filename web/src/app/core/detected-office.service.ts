import { DestroyRef, inject, Injectable, signal } from '@angular/core';
import { DetectedOffice } from './records';
import { ShellBridgeService, Unlisten } from './shell-bridge.service';

/** Holds the office the backend detected and follows its changes. */
@Injectable({ providedIn: 'root' })
export class DetectedOfficeService {
  readonly shell = inject(ShellBridgeService);
  readonly office = signal<DetectedOffice | null>(null);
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
    const unlisten = await this.shell.listen<DetectedOffice | null | undefined>(
      'detected-office-changed',
      (payload) => this.office.set(payload ?? null),
    );
    if (this.destroyed) {
      unlisten();
      return;
    }
    this.unlisten = unlisten;
  }

  async refresh(): Promise<void> {
    try {
      const office = await this.shell.invoke<DetectedOffice | null>('get_detected_office');
      if (this.destroyed) return;
      this.office.set(office ?? null);
    } catch {
      // The office stays as it was.
    }
  }

  clear(): void {
    this.office.set(null);
  }
}
