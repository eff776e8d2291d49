import { DestroyRef } from '@angular/core';
import { ShellBridgeService, Unlisten } from './shell-bridge.service';

/** The native subscriptions of one view, undone in reverse order when the view goes away. */
export class ViewSubscriptions {
  private readonly cleanup: Unlisten[] = [];
  private gone = false;

  constructor(
    private readonly shell: ShellBridgeService,
    destroyRef: DestroyRef,
  ) {
    destroyRef.onDestroy(() => {
      this.gone = true;
      while (this.cleanup.length > 0) this.cleanup.pop()!();
    });
  }

  get destroyed(): boolean {
    return this.gone;
  }

  /** Subscribes; a subscription completed after destruction is undone at once. Gives false then. */
  async follow<T>(event: string, handler: (payload: T) => void): Promise<boolean> {
    const unlisten = await this.shell.listen<T>(event, handler);
    if (this.gone) {
      unlisten();
      return false;
    }
    this.cleanup.push(unlisten);
    return true;
  }
}
