import { MonitorInfo, NetworkConnection } from '../core/records';
import { connectionRows, kindLabel, monitorDetail, monitorLabel, ROUTER_ICON, valueParts } from './labels';

const wifi: NetworkConnection = {
  interfaceName: 'wlan0',
  interfaceKind: 'wifi',
  isDefault: true,
  isVpn: false,
  gatewayIp: '192.168.1.1',
  gatewayMac: 'aa:bb:cc:dd:ee:ff',
  subnets: ['192.168.1.0/24', '10.0.0.0/8'],
  ssid: 'Office',
  bssid: '11:22:33:44:55:66',
};

const table: { name: string; conn: NetworkConnection; rows: [string, string][] }[] = [
  {
    name: 'wifi with every field',
    conn: { ...wifi, publicIp: '203.0.113.7' },
    rows: [
      ['Interface', 'wlan0'],
      ['Gateway', '192.168.1.1'],
      ['Gateway - MAC', 'aa:bb:cc:dd:ee:ff'],
      ['Subnet', '192.168.1.0/24, 10.0.0.0/8'],
      ['Wi-Fi - SSID', 'Office'],
      ['Access point - BSSID', '11:22:33:44:55:66'],
      ['Public IP', '203.0.113.7'],
    ],
  },
  {
    name: 'wifi with empty SSID, null MAC, no subnets',
    conn: { ...wifi, ssid: '', gatewayMac: null, subnets: [] },
    rows: [
      ['Interface', 'wlan0'],
      ['Gateway', '192.168.1.1'],
      ['Gateway - MAC', 'Resolving…'],
      ['Access point - BSSID', '11:22:33:44:55:66'],
    ],
  },
  {
    name: 'ethernet never shows SSID or BSSID even when they carry text',
    conn: { ...wifi, interfaceName: 'eth0', interfaceKind: 'ethernet' },
    rows: [
      ['Interface', 'eth0'],
      ['Gateway', '192.168.1.1'],
      ['Gateway - MAC', 'aa:bb:cc:dd:ee:ff'],
      ['Subnet', '192.168.1.0/24, 10.0.0.0/8'],
    ],
  },
  {
    name: 'tunnel with absent MAC, empty gateway and empty public IP',
    conn: {
      ...wifi,
      interfaceName: 'tun0',
      interfaceKind: 'tunnel',
      isVpn: true,
      gatewayIp: '',
      gatewayMac: undefined as unknown as null,
      subnets: ['10.8.0.0/24'],
      ssid: null,
      bssid: null,
      publicIp: '',
    },
    rows: [
      ['Interface', 'tun0'],
      ['Gateway - MAC', 'Resolving…'],
      ['Subnet', '10.8.0.0/24'],
    ],
  },
  {
    name: 'subnets that join to an empty text give no Subnet row',
    conn: { ...wifi, interfaceKind: 'other', subnets: [''] },
    rows: [
      ['Interface', 'wlan0'],
      ['Gateway', '192.168.1.1'],
      ['Gateway - MAC', 'aa:bb:cc:dd:ee:ff'],
    ],
  },
];

describe('connectionRows', () => {
  for (const row of table) {
    it(row.name, () => {
      expect(connectionRows(row.conn).map((r) => [r.label, r.value])).toEqual(row.rows);
    });
  }

  it('uses the router image for gateway and BSSID rows and glyphs elsewhere', () => {
    const icons = Object.fromEntries(connectionRows({ ...wifi, publicIp: '203.0.113.7' }).map((r) => [r.label, r.icon]));
    expect(icons['Gateway']).toEqual({ src: ROUTER_ICON });
    expect(icons['Access point - BSSID']).toEqual({ src: ROUTER_ICON });
    expect(icons['Interface']).toEqual({ glyph: 'fa-wifi' });
    expect(icons['Gateway - MAC']).toEqual({ glyph: 'fa-microchip' });
    expect(icons['Subnet']).toEqual({ glyph: 'fa-sitemap' });
    expect(icons['Public IP']).toEqual({ glyph: 'fa-globe' });
  });
});

describe('kindLabel', () => {
  it.each([
    ['wifi', 'Wi-Fi'],
    ['ethernet', 'Ethernet'],
    ['tunnel', 'Tunnel'],
    ['other', 'other'],
    ['cellular', 'cellular'],
  ])('%s gives %s', (kind, label) => expect(kindLabel(kind)).toBe(label));
});

const monitor = (fields: Partial<MonitorInfo>): MonitorInfo => ({
  deviceName: '',
  deviceString: '',
  deviceId: 'id',
  monitorName: '',
  manufacturer: '',
  manufacturerId: '',
  productCode: '',
  serialNumber: '',
  manufactureWeek: null,
  manufactureYear: null,
  edidHex: '',
  rawEdidLen: 0,
  unrecognized: false,
  ...fields,
});

describe('monitorLabel and monitorDetail', () => {
  it.each([
    ['name wins', { monitorName: 'U2723QE', deviceString: 'Generic PnP Monitor' }, 'U2723QE'],
    ['device string when no name', { deviceString: 'Generic PnP Monitor' }, 'Generic PnP Monitor'],
    ['Unknown when both empty', {}, 'Unknown'],
  ])('label: %s', (_name, fields, label) => expect(monitorLabel(monitor(fields))).toBe(label));

  it.each([
    ['both', { manufacturer: 'Dell (DEL)', serialNumber: 'H7XK2' }, 'Dell (DEL) · H7XK2'],
    ['serial alone, no separator', { serialNumber: 'H7XK2' }, 'H7XK2'],
    ['manufacturer alone', { manufacturer: 'Dell (DEL)' }, 'Dell (DEL)'],
    ['neither', {}, ''],
  ])('detail: %s', (_name, fields, detail) => expect(monitorDetail(monitor(fields))).toBe(detail));
});

describe('valueParts', () => {
  it.each([
    ['IPv4 address', '10.77.0.1', ['10.', '77.', '0.', '1']],
    ['MAC address', '0a:38:e8:ba:ec:e6', ['0a:', '38:', 'e8:', 'ba:', 'ec:', 'e6']],
    ['a run of colons stays together', 'fe80::1%wlp0s20f3', ['fe80::', '1', '%wlp0s20f3']],
    ['prefix length and list', '10.0.0.0/8, fd12::/64', ['10.', '0.', '0.', '0', '/8,', ' fd12::', '/64']],
    ['a BSSID list without blanks', 'a4:91,a4:92', ['a4:', '91,', 'a4:', '92']],
    ['words are left to the browser', 'Stand-in Office', ['Stand-in Office']],
    ['a leading slash makes no empty part', '/24', ['/24']],
    ['empty', '', ['']],
  ])('%s', (_name, value, parts) => {
    expect(valueParts(value)).toEqual(parts);
    expect(valueParts(value).join('')).toBe(value);
  });
});
