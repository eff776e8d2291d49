import { ChangeDetectionStrategy, Component } from '@angular/core';
import { MonitorCardComponent } from './monitor-card.component';
import { NetworkCardComponent } from './network-card.component';
import { PresenceCardComponent } from './presence-card.component';

@Component({
  selector: 'ql-dashboard',
  imports: [PresenceCardComponent, MonitorCardComponent, NetworkCardComponent],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <section class="flex flex-col gap-6 rounded-card bg-(--containers-light) p-4 shadow-card">
      <ql-presence-card />
      <ql-monitor-card />
      <ql-network-card />
    </section>
  `,
})
export class DashboardComponent {}
