import { ChangeDetectionStrategy, Component } from '@angular/core';

@Component({
  selector: 'ql-settings',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <section class="flex flex-col gap-6 rounded-card bg-(--containers-light) p-4 shadow-card">
      <h1 class="typography-heading-3 text-(--text-headings)">Settings</h1>
      <p class="typography-body text-(--text-secondary)">Sensor configuration will appear here.</p>
    </section>
  `,
})
export class SettingsComponent {}
