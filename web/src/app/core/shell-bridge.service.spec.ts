import { TestBed } from '@angular/core/testing';
import { FakeIpc, settle } from '../../testing/fake-ipc';
import { SHELL_IPC } from './shell-ipc';
import { ShellBridgeService } from './shell-bridge.service';

function bridge(ipc: FakeIpc | null): ShellBridgeService {
  TestBed.configureTestingModule({ providers: [{ provide: SHELL_IPC, useValue: ipc }] });
  return TestBed.inject(ShellBridgeService);
}

describe('ShellBridgeService inside the shell', () => {
  it('invokes with an empty object when no arguments are given and passes rejections on', async () => {
    const ipc = new FakeIpc().answer('is_authenticated', () => true);
    const shell = bridge(ipc);
    expect(shell.inShell).toBe(true);
    await expect(shell.invoke('is_authenticated')).resolves.toBe(true);
    expect(ipc.calls[0]).toEqual({ cmd: 'is_authenticated', args: {} });
    await expect(shell.invoke('nope')).rejects.toBe('Command nope not found');
  });

  it('listen subscribes with the callback id, hands over only the payload and unlistens', async () => {
    const ipc = new FakeIpc();
    const shell = bridge(ipc);
    const seen: unknown[] = [];
    const unlisten = await shell.listen('network-updated', (p) => seen.push(p));
    const listen = ipc.calls.find((c) => c.cmd === 'plugin:event|listen')!;
    expect(listen.args).toEqual({ event: 'network-updated', target: { kind: 'Any' }, handler: expect.any(Number) });

    ipc.emit('network-updated', { connected: false });
    ipc.emit('monitors-updated', []);
    expect(seen).toEqual([{ connected: false }]);

    unlisten();
    await settle();
    const off = ipc.calls.find((c) => c.cmd === 'plugin:event|unlisten')!;
    expect(off.args).toEqual({ event: 'network-updated', eventId: expect.any(Number) });
    ipc.emit('network-updated', { connected: true });
    expect(seen).toHaveLength(1);
    expect(ipc.callbackCount).toBe(0);
  });

  it('a refused subscription rejects and leaves no callback registered', async () => {
    const ipc = new FakeIpc();
    ipc.refusedEvents.add('auth-error');
    const shell = bridge(ipc);
    await expect(shell.listen('auth-error', () => undefined)).rejects.toContain('not allowed');
    expect(ipc.callbackCount).toBe(0);
  });
});

describe('ShellBridgeService outside the shell', () => {
  it('answers from the browser stub and never delivers events', async () => {
    const shell = bridge(null);
    expect(shell.inShell).toBe(false);
    await expect(shell.invoke('is_authenticated')).resolves.toBe(true);
    const network = await shell.invoke<{ connections: unknown[] }>('get_network_info');
    expect(network.connections).toHaveLength(2);
    const log = await shell.invoke<{ id: number }[]>('get_activity_log');
    expect(log.map((e) => e.id)).toEqual([4, 3, 2, 1]);
    await expect(shell.invoke('start_oauth', { provider: 'google' })).resolves.toBeNull();
    const unlisten = await shell.listen('auth-error', () => undefined);
    expect(() => unlisten()).not.toThrow();
  });

  it('rejects an unknown command naming it', async () => {
    const shell = bridge(null);
    await expect(shell.invoke('get_weather')).rejects.toThrow(/not available.*get_weather/);
  });
});
