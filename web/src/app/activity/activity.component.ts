import { ChangeDetectionStrategy, Component, computed, inject, signal } from '@angular/core';
import { ActivityEntry } from '../core/records';
import {
  captureTime,
  failureReason,
  formatPayload,
  kindTag,
  KindTag,
  statusLabel,
  statusTagClass,
} from './activity-format';
import { ActivityService } from './activity.service';

@Component({
  selector: 'ql-activity',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <section class="flex flex-col gap-4 rounded-card bg-(--containers-light) px-4 py-6 shadow-card">
      <h1 class="typography-heading-2 text-(--text-headings)">Activity</h1>
      @if (records().length === 0) {
        <p class="typography-body text-(--text-secondary)">No activity recorded yet.</p>
      } @else {
        <ul class="m-0 flex list-none flex-col gap-2 p-0">
          @for (entry of records(); track entry.id) {
            <li class="flex flex-col gap-2 rounded-row border border-(--borders-dark) bg-(--containers-dark-primary) p-4">
              <div class="flex items-center justify-between">
                <div class="flex items-center gap-2">
                  @for (tag of kindTags(entry); track $index) {
                    <span class="tag h-4 gap-1 bg-(--tag-slate-bg) text-(--tag-slate-fg)">
                      <i class="fa text-[12px]" [class]="tag.icon" aria-hidden="true"></i>{{ tag.label }}
                    </span>
                  }
                </div>
                <div class="flex items-center gap-2">
                  <span class="inline-flex items-center gap-1 typography-small text-(--text-body)">
                    <i class="fa fa-clock-o text-[12px]" aria-hidden="true"></i>{{ time(entry.capturedAt) }}
                  </span>
                  <span class="tag h-[18px]" [class]="statusTagClass(entry.status)">{{ statusLabel(entry.status) }}</span>
                </div>
              </div>
              <div class="flex items-center justify-between gap-20">
                <button
                  type="button"
                  [attr.aria-expanded]="isExpanded(entry)"
                  (click)="togglePayload(entry)"
                  class="inline-flex shrink-0 cursor-pointer items-center gap-1 rounded-control border-0 bg-transparent p-0 typography-small-bold text-(--text-body) focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-(--borders-focus)"
                >
                  Show payload
                  <i class="fa text-[14px]" [class]="isExpanded(entry) ? 'fa-angle-down' : 'fa-angle-right'" aria-hidden="true"></i>
                </button>
                @if (failureReason(entry.status); as reason) {
                  <span class="min-w-0 flex-1 truncate text-right typography-small text-[rgb(var(--text-error-rgb))]">{{ reason }}</span>
                }
              </div>
              @if (isExpanded(entry)) {
                <pre class="m-0 max-h-[200px] overflow-auto rounded-row bg-(--borders-dark) p-3 font-mono text-[12px] leading-4 text-(--text-body)">{{ formatPayload(entry.payload) }}</pre>
              }
            </li>
          }
        </ul>
      }
    </section>
  `,
})
export class ActivityComponent {
  readonly activity = inject(ActivityService);
  readonly expandedRecords = signal<ReadonlySet<number>>(new Set());
  readonly records = computed(() => [...this.activity.records()].reverse());

  readonly statusLabel = statusLabel;
  readonly statusTagClass = statusTagClass;
  readonly failureReason = failureReason;
  readonly formatPayload = formatPayload;
  readonly time = captureTime;

  kindTags(entry: ActivityEntry): KindTag[] {
    return entry.kinds.map(kindTag);
  }

  kindTag(kind: string): KindTag {
    return kindTag(kind);
  }

  togglePayload(entry: ActivityEntry): void {
    const next = new Set(this.expandedRecords());
    if (!next.delete(entry.id)) next.add(entry.id);
    this.expandedRecords.set(next);
  }

  isExpanded(entry: ActivityEntry): boolean {
    return this.expandedRecords().has(entry.id);
  }
}
