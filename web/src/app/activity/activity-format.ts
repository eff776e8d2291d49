import { ActivityStatus } from '../core/records';

export interface KindTag {
  icon: string;
  label: string;
}

export function kindTag(kind: string): KindTag {
  switch (kind) {
    case 'MonitorChanged':
      return { icon: 'fa-desktop', label: 'Monitor' };
    case 'NetworkChanged':
      return { icon: 'fa-wifi', label: 'Network' };
    default:
      return { icon: 'fa-circle', label: kind };
  }
}

export function statusLabel(status: ActivityStatus): string {
  switch (status.state) {
    case 'queued':
      return 'Queued';
    case 'sent':
      return 'Sent';
    case 'failed':
      return 'Failed';
    default:
      return String((status as { state: unknown }).state);
  }
}

export function statusTagClass(status: ActivityStatus): string {
  switch (status.state) {
    case 'sent':
      return 'bg-(--tag-success-bg) text-(--tag-success-fg)';
    case 'queued':
      return 'bg-(--tag-warning-bg) text-(--tag-warning-fg)';
    case 'failed':
      return 'bg-(--tag-error-bg) text-(--tag-error-fg)';
    default:
      return 'bg-(--tag-slate-bg) text-(--tag-slate-fg)';
  }
}

export function failureReason(status: ActivityStatus): string | null {
  return status.state === 'failed' ? status.reason : null;
}

function pad2(n: number): string {
  return n < 10 ? `0${n}` : String(n);
}

/** "HH:mm" in the viewer's local time zone; "--:--" for an unreadable time. */
export function captureTime(capturedAt: string): string {
  const time = new Date(capturedAt);
  if (Number.isNaN(time.getTime())) return '--:--';
  return `${pad2(time.getHours())}:${pad2(time.getMinutes())}`;
}

export function formatPayload(payload: unknown): string {
  return JSON.stringify(payload, null, 2) ?? 'null';
}
