import { ChangeDetectionStrategy, Component, inject } from '@angular/core';
import { DetectedOfficeService } from '../core/detected-office.service';
import { valueParts } from './labels';

@Component({
  selector: 'ql-presence-card',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { class: 'flex flex-col gap-2' },
  template: `
    <h2 class="typography-body-bold text-(--text-body)">Detected office</h2>
    @if (office(); as current) {
      <div class="row-box">
        <div class="detail-row">
          <div class="detail-row-label">
            <i class="fa fa-building row-icon" aria-hidden="true"></i>
            <span class="w-36 shrink-0 typography-body text-(--text-headings)">Office</span>
          </div>
          <span class="typography-body text-(--text-secondary)">@for (part of parts(current.name); track $index) {<ng-container>{{ part }}</ng-container><wbr />}</span>
        </div>
      </div>
    } @else {
      <p class="typography-body text-(--text-secondary)">No office detected</p>
    }
  `,
})
export class PresenceCardComponent {
  readonly office = inject(DetectedOfficeService).office;
  readonly parts = valueParts;
}
