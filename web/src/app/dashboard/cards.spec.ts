import { Type } from '@angular/core';
import { ComponentFixture, TestBed } from '@angular/core/testing';
import { deferred, FakeIpc, settle, visibleText } from '../../testing/fake-ipc';
import { MonitorInfo, NetworkConnection, NetworkState } from '../core/records';
import { SHELL_IPC } from '../core/shell-ipc';
import { MonitorCardComponent } from './monitor-card.component';
import { NetworkCardComponent } from './network-card.component';

const monitor = (id: string, fields: Partial<MonitorInfo> = {}): MonitorInfo => ({
  deviceName: id,
  deviceString: 'Generic PnP Monitor',
  deviceId: id,
  monitorName: `Screen ${id}`,
  manufacturer: 'Dell (DEL)',
  manufacturerId: 'DEL',
  productCode: 'A0B1',
  serialNumber: `SN-${id}`,
  manufactureWeek: 3,
  manufactureYear: 2022,
  edidHex: '',
  rawEdidLen: 128,
  unrecognized: false,
  ...fields,
});

const connection = (name: string, fields: Partial<NetworkConnection> = {}): NetworkConnection => ({
  interfaceName: name,
  interfaceKind: 'ethernet',
  isDefault: false,
  isVpn: false,
  gatewayIp: '10.0.0.1',
  gatewayMac: '00:11:22:33:44:55',
  subnets: ['10.0.0.0/24'],
  ssid: null,
  bssid: null,
  ...fields,
});

const state = (connections: NetworkConnection[], fields: Partial<NetworkState> = {}): NetworkState => ({
  connected: connections.length > 0,
  connections,
  wifiIdentityDenied: false,
  error: null,
  ...fields,
});

async function render<T>(type: Type<T>, ipc: FakeIpc): Promise<{ fixture: ComponentFixture<T>; text: () => string }> {
  TestBed.configureTestingModule({ providers: [{ provide: SHELL_IPC, useValue: ipc }] });
  const fixture = TestBed.createComponent(type);
  const el = fixture.nativeElement as HTMLElement;
  const text = () => visibleText(el);
  await settle();
  await fixture.whenStable();
  return { fixture, text };
}

async function redraw(fixture: ComponentFixture<unknown>): Promise<void> {
  await settle();
  await fixture.whenStable();
}

describe('MonitorCardComponent', () => {
  it('shows each monitor, greys an unrecognized one with its title, and follows both events', async () => {
    const ipc = new FakeIpc().answer('get_monitor_info', () => [
      monitor('a'),
      monitor('b', { monitorName: '', deviceString: '', manufacturer: '', serialNumber: '', productCode: '', unrecognized: true }),
    ]);
    const { fixture, text } = await render(MonitorCardComponent, ipc);
    expect(text()).toContain('Screen a');
    expect(text()).toContain('Dell (DEL) · SN-a');
    const unknown = [...(fixture.nativeElement as HTMLElement).querySelectorAll('span')].find((s) => s.textContent === 'Unknown')!;
    expect(unknown.getAttribute('title')).toMatch(/^No product code or serial number could be read/);
    expect(unknown.className).toContain('text-(--text-inactive)');

    ipc.emit('monitors-error', 'Display enumeration failed');
    await redraw(fixture);
    expect(text()).toBe('Detected monitors Display enumeration failed');

    ipc.emit('monitors-updated', [monitor('c')]);
    await redraw(fixture);
    expect(text()).toContain('Screen c');
    expect(text()).not.toContain('Display enumeration failed');

    ipc.emit('monitors-updated', []);
    await redraw(fixture);
    expect(text()).toBe('Detected monitors No monitors detected');
  });

  it('a rejected first call shows its text until the next update, and still subscribes', async () => {
    const ipc = new FakeIpc().answer('get_monitor_info', () => Promise.reject('Not initialized'));
    const { fixture, text } = await render(MonitorCardComponent, ipc);
    expect(text()).toBe('Detected monitors Not initialized');
    expect(ipc.listening('monitors-updated')).toBe(1);
    expect(ipc.listening('monitors-error')).toBe(1);
    ipc.emit('monitors-updated', [monitor('a')]);
    await redraw(fixture);
    expect(text()).toContain('Screen a');
  });

  it('left before the first answer: the answer is dropped and nothing is subscribed', async () => {
    const ipc = new FakeIpc();
    const answer = deferred<MonitorInfo[]>();
    ipc.answer('get_monitor_info', () => answer.promise);
    TestBed.configureTestingModule({ providers: [{ provide: SHELL_IPC, useValue: ipc }] });
    const fixture = TestBed.createComponent(MonitorCardComponent);
    fixture.destroy();
    answer.resolve([monitor('a')]);
    await settle();
    expect(fixture.componentInstance.monitors()).toEqual([]);
    expect(ipc.count('plugin:event|listen')).toBe(0);
  });

  it('left while subscribing: the late subscription is undone at once and the next is never made', async () => {
    const ipc = new FakeIpc().answer('get_monitor_info', () => []);
    const listen = deferred<void>();
    const realInvoke = ipc.invoke.bind(ipc);
    ipc.invoke = (cmd: string, args?: object) =>
      cmd === 'plugin:event|listen'
        ? realInvoke(cmd, args).then(async (id) => (await listen.promise, id))
        : realInvoke(cmd, args);
    TestBed.configureTestingModule({ providers: [{ provide: SHELL_IPC, useValue: ipc }] });
    const fixture = TestBed.createComponent(MonitorCardComponent);
    await settle();
    fixture.destroy();
    listen.resolve();
    await settle();
    expect(ipc.count('plugin:event|listen')).toBe(1);
    expect(ipc.count('plugin:event|unlisten')).toBe(1);
    expect(ipc.listening('monitors-updated')).toBe(0);
  });

  it('destruction undoes every subscription', async () => {
    const ipc = new FakeIpc().answer('get_monitor_info', () => []);
    const { fixture } = await render(MonitorCardComponent, ipc);
    fixture.destroy();
    await settle();
    expect(ipc.listening('monitors-updated') + ipc.listening('monitors-error')).toBe(0);
    expect(ipc.count('plugin:event|unlisten')).toBe(2);
  });
});

describe('NetworkCardComponent', () => {
  it('shows Loading… until the first answer', async () => {
    const ipc = new FakeIpc();
    const answer = deferred<NetworkState>();
    ipc.answer('get_network_info', () => answer.promise);
    const { fixture, text } = await render(NetworkCardComponent, ipc);
    expect(text()).toBe('Connected networks Loading…');
    answer.resolve(state([connection('eth0')]));
    await redraw(fixture);
    expect(text()).toContain('eth0');
  });

  it('zero connections show neither the hint nor the warning', async () => {
    const ipc = new FakeIpc().answer('get_network_info', () =>
      state([], { wifiIdentityDenied: true, error: 'Could not resolve gateway hardware address for 10.0.0.1' }),
    );
    const { text } = await render(NetworkCardComponent, ipc);
    expect(text()).toBe('Connected networks No network connection');
  });

  it('tags a default VPN connection Default before VPN, and shows hint and warning below the boxes', async () => {
    const ipc = new FakeIpc().answer('get_network_info', () =>
      state(
        [
          connection('tun0', { interfaceKind: 'tunnel', isDefault: true, isVpn: true, gatewayMac: null }),
          connection('wlan0', { interfaceKind: 'wifi', ssid: 'Guest', bssid: 'aa:aa:aa:aa:aa:aa' }),
        ],
        { wifiIdentityDenied: true, error: 'Could not resolve gateway hardware address for 10.0.0.1' },
      ),
    );
    const { text } = await render(NetworkCardComponent, ipc);
    expect(text()).toMatch(/^Connected networks Tunnel Default VPN Interface tun0 .*Gateway - MAC Resolving… .*Wi-Fi Interface wlan0/);
    expect(text()).toContain('Wi-Fi - SSID Guest');
    expect(text()).toMatch(
      /Wi-Fi name requires Location access — enable in System Settings > Privacy & Security > Location Services\. Could not resolve gateway hardware address for 10\.0\.0\.1$/,
    );
  });

  it('network-error empties the card and shows its text; network-updated brings the boxes back', async () => {
    const ipc = new FakeIpc().answer('get_network_info', () => state([connection('eth0')]));
    const { fixture, text } = await render(NetworkCardComponent, ipc);
    ipc.emit('network-error', 'netlink socket closed');
    await redraw(fixture);
    expect(text()).toBe('Connected networks netlink socket closed');
    expect(fixture.componentInstance.snapshot()).toBeNull();
    ipc.emit('network-updated', state([connection('eth1', { interfaceKind: 'other' })]));
    await redraw(fixture);
    expect(text()).toMatch(/^Connected networks other Interface eth1/);
  });
});
