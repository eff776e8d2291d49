import { ChangeDetectionStrategy, Component, DestroyRef, inject, signal } from '@angular/core';
import { MonitorInfo } from '../core/records';
import { errorText } from '../core/error-text';
import { ShellBridgeService } from '../core/shell-bridge.service';
import { ViewSubscriptions } from '../core/subscriptions';
import { monitorDetail, monitorLabel, valueParts } from './labels';

const unrecognizedTitle =
  'No product code or serial number could be read from this display. It is hidden from the backend activity payload.';

@Component({
  selector: 'ql-monitor-card',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { class: 'flex flex-col gap-2' },
  template: `
    <h2 class="typography-body-bold text-(--text-body)">Detected monitors</h2>
    @if (error()) {
      <p class="wrap-anywhere typography-body text-[rgb(var(--text-error-rgb))]">{{ error() }}</p>
    } @else if (monitors().length === 0) {
      <p class="typography-body text-(--text-secondary)">No monitors detected</p>
    } @else {
      <div class="row-box">
        @for (monitor of monitors(); track monitor.deviceId) {
          <div class="detail-row">
            <div class="detail-row-label">
              <i class="fa fa-desktop row-icon" aria-hidden="true"></i>
              <span
                class="w-36 shrink-0 typography-body"
                [class]="monitor.unrecognized ? 'text-(--text-inactive)' : 'text-(--text-headings)'"
                [attr.title]="monitor.unrecognized ? unrecognizedTitle : null"
                >{{ label(monitor) }}</span
              >
            </div>
            <span
              class="typography-body"
              [class]="monitor.unrecognized ? 'text-(--text-inactive)' : 'text-(--text-secondary)'"
              >@for (part of parts(detail(monitor)); track $index) {<ng-container>{{ part }}</ng-container><wbr />}</span
            >
          </div>
        }
      </div>
    }
  `,
})
export class MonitorCardComponent {
  readonly shell = inject(ShellBridgeService);
  readonly monitors = signal<MonitorInfo[]>([]);
  readonly error = signal<string | null>(null);
  readonly unrecognizedTitle = unrecognizedTitle;
  readonly label = monitorLabel;
  readonly detail = monitorDetail;
  readonly parts = valueParts;
  private readonly subscriptions = new ViewSubscriptions(this.shell, inject(DestroyRef));

  constructor() {
    void this.init();
  }

  private async init(): Promise<void> {
    try {
      const monitors = await this.shell.invoke<MonitorInfo[]>('get_monitor_info');
      if (this.subscriptions.destroyed) return;
      this.monitors.set(monitors);
    } catch (err) {
      if (this.subscriptions.destroyed) return;
      this.error.set(errorText(err));
    }
    if (!(await this.subscriptions.follow<MonitorInfo[]>('monitors-updated', (list) => {
      this.monitors.set(list);
      this.error.set(null);
    }))) return;
    await this.subscriptions.follow<string>('monitors-error', (text) => {
      this.monitors.set([]);
      this.error.set(text);
    });
  }
}
