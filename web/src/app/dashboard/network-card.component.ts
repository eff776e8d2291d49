import { ChangeDetectionStrategy, Component, DestroyRef, inject, signal } from '@angular/core';
import { NetworkState } from '../core/records';
import { errorText } from '../core/error-text';
import { ShellBridgeService } from '../core/shell-bridge.service';
import { ViewSubscriptions } from '../core/subscriptions';
import { connectionRows, kindLabel, valueParts } from './labels';

@Component({
  selector: 'ql-network-card',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { class: 'flex flex-col gap-2' },
  template: `
    <h2 class="typography-body-bold text-(--text-body)">Connected networks</h2>
    @if (fatalError()) {
      <p class="wrap-anywhere typography-body text-[rgb(var(--text-error-rgb))]">{{ fatalError() }}</p>
    } @else if (snapshot() === null) {
      <p class="typography-body text-(--text-secondary)">Loading…</p>
    } @else if (snapshot()!.connections.length === 0) {
      <p class="typography-body text-(--text-secondary)">No network connection</p>
    } @else {
      <div class="flex flex-col gap-2">
        @for (connection of snapshot()!.connections; track connection.interfaceName) {
          <div class="row-box">
            <div class="flex items-center gap-2">
              <span class="tag h-4 bg-(--tag-slate-bg) text-(--tag-slate-fg)">{{ kind(connection.interfaceKind) }}</span>
              @if (connection.isDefault) {
                <span class="tag h-[18px] bg-(--tag-success-bg) text-(--tag-success-fg)" title="Default route">Default</span>
              }
              @if (connection.isVpn) {
                <span class="tag h-[18px] bg-(--tag-warning-bg) text-(--tag-warning-fg)" title="VPN tunnel">VPN</span>
              }
            </div>
            @for (row of rows(connection); track row.label) {
              <div class="detail-row">
                <div class="detail-row-label">
                  @if ('src' in row.icon) {
                    <span class="row-icon icon-mask" aria-hidden="true" [style.--icon-src]="'url(' + row.icon.src + ')'"></span>
                  } @else {
                    <i class="fa row-icon" [class]="row.icon.glyph" aria-hidden="true"></i>
                  }
                  <span class="w-36 shrink-0 typography-body text-(--text-headings)">{{ row.label }}</span>
                </div>
                <span class="typography-body text-(--text-secondary)">@for (part of parts(row.value); track $index) {<ng-container>{{ part }}</ng-container><wbr />}</span>
              </div>
            }
          </div>
        }
        @if (snapshot()!.wifiIdentityDenied) {
          <p class="mt-1 typography-body leading-[1.625] text-(--text-secondary)">
            Wi-Fi name requires Location access — enable in System Settings &gt; Privacy &amp; Security &gt; Location Services.
          </p>
        }
        @if (snapshot()!.error) {
          <p class="mt-1 wrap-anywhere typography-body text-[rgb(var(--text-warning-rgb))]">{{ snapshot()!.error }}</p>
        }
      </div>
    }
  `,
})
export class NetworkCardComponent {
  readonly shell = inject(ShellBridgeService);
  readonly snapshot = signal<NetworkState | null>(null);
  readonly fatalError = signal<string | null>(null);
  readonly rows = connectionRows;
  readonly kind = kindLabel;
  readonly parts = valueParts;
  private readonly subscriptions = new ViewSubscriptions(this.shell, inject(DestroyRef));

  constructor() {
    void this.init();
  }

  private async init(): Promise<void> {
    try {
      const state = await this.shell.invoke<NetworkState>('get_network_info');
      if (this.subscriptions.destroyed) return;
      this.snapshot.set(state);
    } catch (err) {
      if (this.subscriptions.destroyed) return;
      this.fatalError.set(errorText(err));
    }
    if (!(await this.subscriptions.follow<NetworkState>('network-updated', (state) => {
      this.snapshot.set(state);
      this.fatalError.set(null);
    }))) return;
    await this.subscriptions.follow<string>('network-error', (text) => {
      this.snapshot.set(null);
      this.fatalError.set(text);
    });
  }
}
