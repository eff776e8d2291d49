import { ActivityEntry, DetectedOffice, MonitorInfo, NetworkState } from './records';

// Sample answers so that every screen can be shown in an ordinary browser.

const sampleMonitors: MonitorInfo[] = [
  {
    deviceName: '\\\\.\\DISPLAY1\\Monitor0',
    deviceString: 'Generic PnP Monitor',
    deviceId: 'monitor-sample-1',
    monitorName: 'P27Q-20',
    manufacturer: 'LEN',
    manufacturerId: 'LEN',
    productCode: '',
    serialNumber: '00000000',
    manufactureWeek: null,
    manufactureYear: null,
    edidHex: '',
    rawEdidLen: 0,
    unrecognized: false,
  },
  {
    deviceName: '\\\\.\\DISPLAY2\\Monitor0',
    deviceString: 'Generic PnP Monitor',
    deviceId: 'monitor-sample-2',
    monitorName: 'DELL U2723QE',
    manufacturer: 'Dell (DEL)',
    manufacturerId: 'DEL',
    productCode: '42A7',
    serialNumber: 'H7XK2R3',
    manufactureWeek: 14,
    manufactureYear: 2023,
    edidHex: '',
    rawEdidLen: 256,
    unrecognized: false,
  },
  {
    deviceName: '\\\\.\\DISPLAY3\\Monitor0',
    deviceString: 'Unknown display',
    deviceId: 'monitor-sample-3',
    monitorName: '',
    manufacturer: '',
    manufacturerId: '',
    productCode: '',
    serialNumber: '',
    manufactureWeek: null,
    manufactureYear: null,
    edidHex: '',
    rawEdidLen: 0,
    unrecognized: true,
  },
];

const sampleSsid = 'Quillora Office';

const sampleNetwork: NetworkState = {
  connected: true,
  connections: [
    {
      interfaceName: 'wlan0',
      interfaceKind: 'wifi',
      isDefault: true,
      isVpn: false,
      gatewayIp: '192.168.1.1',
      gatewayMac: 'a4:91:b1:3c:7e:02',
      subnets: ['192.168.1.0/24'],
      ssid: sampleSsid,
      bssid: 'a4:91:b1:3c:7e:03',
      publicIp: '203.0.113.42',
    },
    {
      interfaceName: 'tun0',
      interfaceKind: 'tunnel',
      isDefault: false,
      isVpn: true,
      gatewayIp: '10.8.0.1',
      gatewayMac: null,
      subnets: ['10.8.0.0/24'],
      ssid: null,
      bssid: null,
      publicIp: null,
    },
  ],
  wifiIdentityDenied: false,
  error: 'Could not resolve gateway hardware address for 192.168.1.1',
};

const sampleOffice: DetectedOffice = {
  uuid: '00000000-0000-4000-8000-000000000000',
  name: 'Berlin HQ',
};

function secondsBefore(now: number, seconds: number): string {
  return new Date(now - seconds * 1000).toISOString();
}

function sampleActivityLog(now: number): ActivityEntry[] {
  return [
    {
      id: 4,
      capturedAt: secondsBefore(now, 0),
      kinds: ['MonitorChanged'],
      payload: { monitors: 2 },
      status: { state: 'sent' },
      resolvedAt: secondsBefore(now, 0),
    },
    {
      id: 3,
      capturedAt: secondsBefore(now, 60),
      kinds: ['NetworkChanged'],
      payload: { ssid: sampleSsid },
      status: { state: 'sent' },
      resolvedAt: secondsBefore(now, 55),
    },
    {
      id: 2,
      capturedAt: secondsBefore(now, 180),
      kinds: ['NetworkChanged', 'MonitorChanged'],
      payload: { pending: true },
      status: { state: 'queued' },
      resolvedAt: null,
    },
    {
      id: 1,
      capturedAt: secondsBefore(now, 600),
      kinds: ['MonitorChanged'],
      payload: { monitors: 1 },
      status: { state: 'failed', reason: 'Backend returned 503 Service Unavailable' },
      resolvedAt: secondsBefore(now, 595),
    },
  ];
}

/** Canned answers of the native commands for a page opened outside the shell. */
export function browserStubInvoke(cmd: string): Promise<unknown> {
  switch (cmd) {
    case 'get_monitor_info':
      return Promise.resolve(structuredClone(sampleMonitors));
    case 'get_network_info':
      return Promise.resolve(structuredClone(sampleNetwork));
    case 'is_authenticated':
      return Promise.resolve(true);
    case 'get_activity_log':
      return Promise.resolve(sampleActivityLog(Date.now()));
    case 'get_detected_office':
      return Promise.resolve({ ...sampleOffice });
    case 'start_oauth':
    case 'logout':
      return Promise.resolve(null);
    default:
      return Promise.reject(new Error(`Native runtime is not available: cannot run command "${cmd}"`));
  }
}
