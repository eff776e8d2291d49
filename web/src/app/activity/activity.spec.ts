import { TestBed } from '@angular/core/testing';
import { FakeIpc, settle, visibleText } from '../../testing/fake-ipc';
import { ActivityEntry } from '../core/records';
import { SHELL_IPC } from '../core/shell-ipc';
import { ActivityComponent } from './activity.component';
import { ActivityService } from './activity.service';

const entry = (id: number, fields: Partial<ActivityEntry> = {}): ActivityEntry => ({
  id,
  capturedAt: new Date(2026, 0, 1, 9, id).toISOString(),
  kinds: ['NetworkChanged'],
  payload: { id },
  status: { state: 'sent' },
  resolvedAt: null,
  ...fields,
});

function setUp(log: () => unknown): FakeIpc {
  const ipc = new FakeIpc().answer('get_activity_log', log);
  TestBed.configureTestingModule({ providers: [{ provide: SHELL_IPC, useValue: ipc }] });
  return ipc;
}

describe('ActivityService', () => {
  it('asks at once, refetches on every activity-log-updated and keeps the list when a refetch fails', async () => {
    let log: unknown = [entry(1)];
    const ipc = setUp(() => (log instanceof Error ? Promise.reject(log.message) : log));
    const service = TestBed.inject(ActivityService);
    await settle();
    expect(service.records().map((e) => e.id)).toEqual([1]);

    log = [entry(1), entry(2)];
    ipc.emit('activity-log-updated', null);
    await settle();
    expect(service.records().map((e) => e.id)).toEqual([1, 2]);

    log = new Error('log unavailable');
    ipc.emit('activity-log-updated', null);
    await settle();
    expect(service.records().map((e) => e.id)).toEqual([1, 2]);
    expect(ipc.count('get_activity_log')).toBe(3);

    log = [];
    ipc.emit('activity-log-updated', null);
    await settle();
    expect(service.records()).toEqual([]);
  });
});

describe('ActivityComponent', () => {
  async function render(log: () => unknown) {
    const ipc = setUp(log);
    const fixture = TestBed.createComponent(ActivityComponent);
    await settle();
    await fixture.whenStable();
    const el = fixture.nativeElement as HTMLElement;
    return { ipc, fixture, el, items: () => [...el.querySelectorAll('li')] };
  }

  it('shows the empty line without entries', async () => {
    const { el } = await render(() => []);
    expect(el.textContent).toContain('No activity recorded yet.');
  });

  it('lists newest first with tags in kinds order, and a reason only for failed entries', async () => {
    const { items } = await render(() => [
      entry(1, { status: { state: 'failed', reason: 'Backend returned 500 Internal Server Error' } }),
      entry(2, { kinds: ['NetworkChanged', 'MonitorChanged'], status: { state: 'queued' } }),
      entry(3, { kinds: ['Mystery'] }),
    ]);
    const texts = items().map(visibleText);
    expect(texts).toEqual([
      'Mystery 09:03 Sent Show payload',
      'Network Monitor 09:02 Queued Show payload',
      'Network 09:01 Failed Show payload Backend returned 500 Internal Server Error',
    ]);
    expect(items()[0].querySelector('.fa-circle')).not.toBeNull();
  });

  it('payloads open independently and stay open across a refresh', async () => {
    let log = [entry(1), entry(2)];
    const { ipc, fixture, items } = await render(() => log);
    const toggle = (i: number) => items()[i].querySelector('button')!;
    toggle(0).click();
    toggle(1).click();
    await fixture.whenStable();
    expect(items().map((li) => li.querySelector('pre') !== null)).toEqual([true, true]);
    expect(toggle(0).getAttribute('aria-expanded')).toBe('true');
    expect(items()[0].querySelector('pre')!.textContent).toBe('{\n  "id": 2\n}');

    toggle(0).click();
    await fixture.whenStable();
    expect(items().map((li) => li.querySelector('pre') !== null)).toEqual([false, true]);

    log = [entry(1, { status: { state: 'failed', reason: 'x' } }), entry(2), entry(3)];
    ipc.emit('activity-log-updated', null);
    await settle();
    await fixture.whenStable();
    expect(items().map((li) => li.querySelector('pre') !== null)).toEqual([false, false, true]);
  });
});
