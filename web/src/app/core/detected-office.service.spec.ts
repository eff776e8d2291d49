import { TestBed } from '@angular/core/testing';
import { deferred, FakeIpc, settle } from '../../testing/fake-ipc';
import { DetectedOfficeService } from './detected-office.service';
import { DetectedOffice } from './records';
import { SHELL_IPC } from './shell-ipc';

const berlin: DetectedOffice = { uuid: 'u1', name: 'Berlin' };

function create(ipc: FakeIpc): DetectedOfficeService {
  TestBed.configureTestingModule({ providers: [{ provide: SHELL_IPC, useValue: ipc }] });
  return TestBed.inject(DetectedOfficeService);
}

describe('DetectedOfficeService', () => {
  it('asks once, then follows detected-office-changed, a missing payload counting as null', async () => {
    const ipc = new FakeIpc().answer('get_detected_office', () => berlin);
    const service = create(ipc);
    expect(service.office()).toBeNull();
    await settle();
    expect(service.office()).toEqual(berlin);
    expect(ipc.count('get_detected_office')).toBe(1);

    ipc.emit('detected-office-changed', { uuid: 'u2', name: 'Lisbon' });
    expect(service.office()).toEqual({ uuid: 'u2', name: 'Lisbon' });
    ipc.emit('detected-office-changed', undefined);
    expect(service.office()).toBeNull();
  });

  it('a rejected refresh keeps the office, and it still subscribes', async () => {
    const ipc = new FakeIpc().answer('get_detected_office', () => berlin);
    const service = create(ipc);
    await settle();
    ipc.answer('get_detected_office', () => Promise.reject('gone'));
    await service.refresh();
    expect(service.office()).toEqual(berlin);
    expect(ipc.listening('detected-office-changed')).toBe(1);
  });

  it('clear empties the office', async () => {
    const ipc = new FakeIpc().answer('get_detected_office', () => berlin);
    const service = create(ipc);
    await settle();
    service.clear();
    expect(service.office()).toBeNull();
  });

  it('torn down before its answer: drops the answer and leaves no subscription', async () => {
    const ipc = new FakeIpc();
    const answer = deferred<DetectedOffice>();
    ipc.answer('get_detected_office', () => answer.promise);
    const service = create(ipc);
    TestBed.resetTestingModule();
    answer.resolve(berlin);
    await settle();
    expect(service.office()).toBeNull();
    expect(ipc.count('plugin:event|listen')).toBe(0);
  });

  it('torn down while subscribing: the subscription is undone at once', async () => {
    const ipc = new FakeIpc().answer('get_detected_office', () => null);
    const listen = deferred<number>();
    const realInvoke = ipc.invoke.bind(ipc);
    ipc.invoke = (cmd: string, args?: object) =>
      cmd === 'plugin:event|listen' ? realInvoke(cmd, args).then(async (id) => (await listen.promise, id)) : realInvoke(cmd, args);
    create(ipc);
    await settle();
    TestBed.resetTestingModule();
    listen.resolve(0);
    await settle();
    expect(ipc.count('plugin:event|unlisten')).toBe(1);
    expect(ipc.listening('detected-office-changed')).toBe(0);
  });
});
