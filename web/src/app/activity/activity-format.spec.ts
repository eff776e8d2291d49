import { ActivityStatus } from '../core/records';
import {
  captureTime,
  failureReason,
  formatPayload,
  kindTag,
  statusLabel,
  statusTagClass,
} from './activity-format';

describe('kindTag', () => {
  it.each([
    ['MonitorChanged', 'fa-desktop', 'Monitor'],
    ['NetworkChanged', 'fa-wifi', 'Network'],
    ['PowerChanged', 'fa-circle', 'PowerChanged'],
    ['', 'fa-circle', ''],
  ])('%s', (kind, icon, label) => expect(kindTag(kind)).toEqual({ icon, label }));
});

describe('status helpers', () => {
  const rows: { status: ActivityStatus; label: string; tag: string; reason: string | null }[] = [
    { status: { state: 'queued' }, label: 'Queued', tag: '--tag-warning-bg', reason: null },
    { status: { state: 'sent' }, label: 'Sent', tag: '--tag-success-bg', reason: null },
    { status: { state: 'failed', reason: 'Backend returned 500' }, label: 'Failed', tag: '--tag-error-bg', reason: 'Backend returned 500' },
  ];
  for (const row of rows) {
    it(row.status.state, () => {
      expect(statusLabel(row.status)).toBe(row.label);
      expect(statusTagClass(row.status)).toContain(row.tag);
      expect(statusTagClass(row.status)).toContain(row.tag.replace('-bg', '-fg'));
      expect(failureReason(row.status)).toBe(row.reason);
    });
  }

  it('an unknown state shows its own text in slate', () => {
    const status = { state: 'retrying' } as unknown as ActivityStatus;
    expect(statusLabel(status)).toBe('retrying');
    expect(statusTagClass(status)).toContain('--tag-slate-bg');
  });
});

describe('formatPayload', () => {
  it('indents by two blanks per level', () => {
    expect(formatPayload({ networks: [{ default: true }], n: 1 })).toBe(
      '{\n  "networks": [\n    {\n      "default": true\n    }\n  ],\n  "n": 1\n}',
    );
  });
  it.each([
    [null, 'null'],
    [undefined, 'null'],
    ['text', '"text"'],
    [[], '[]'],
  ])('%j', (value, text) => expect(formatPayload(value)).toBe(text));
});

describe('captureTime', () => {
  it('shows local hours and minutes without a date', () => {
    const local = new Date(2026, 0, 2, 7, 5, 59);
    expect(captureTime(local.toISOString())).toBe('07:05');
  });
  it('shows an entry from the previous day by its time alone', () => {
    const yesterday = new Date(2026, 0, 1, 23, 59, 0, 123);
    expect(captureTime(yesterday.toISOString())).toBe('23:59');
  });
  it('an unreadable time gives a placeholder', () => {
    expect(captureTime('not a time')).toBe('--:--');
  });
});
