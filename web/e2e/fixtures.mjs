// Native records as the shell would deliver them.
import { mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const BUILD_DIR = resolve(here, '../../dist/quillora-vumo/browser');

export function outputDir() {
  const dir = process.env.QL_TEST_OUTPUT ?? resolve(here, '../../test-output');
  mkdirSync(dir, { recursive: true });
  return dir;
}

export const screenshotPath = (name) => join(outputDir(), `${name}.png`);

export const monitor = (id, name, fields = {}) => ({
  deviceName: `DISPLAY-${id}`,
  deviceString: 'Generic monitor',
  deviceId: id,
  monitorName: name,
  manufacturer: 'Dell (DEL)',
  manufacturerId: 'DEL',
  productCode: 'A0B1',
  serialNumber: `SN-${id}`,
  manufactureWeek: 10,
  manufactureYear: 2022,
  edidHex: '',
  rawEdidLen: 128,
  unrecognized: false,
  ...fields,
});

export const network = (connections, fields = {}) => ({
  connected: connections.length > 0,
  connections,
  wifiIdentityDenied: false,
  error: null,
  ...fields,
});

export const ethernet = (name, gatewayIp = '192.168.10.1') => ({
  interfaceName: name,
  interfaceKind: 'ethernet',
  isDefault: true,
  isVpn: false,
  gatewayIp,
  gatewayMac: '52:54:00:12:34:56',
  subnets: ['192.168.10.0/24'],
  ssid: null,
  bssid: null,
});

export const activityEntry = (id, kinds, status, minutesAgo) => ({
  id,
  capturedAt: new Date(Date.now() - minutesAgo * 60000).toISOString(),
  kinds,
  payload: { capturedAt: 'x', monitors: [], networks: [{ default: true, subnets: ['192.168.10.0/24'] }] },
  status,
  resolvedAt: status.state === 'queued' ? null : new Date().toISOString(),
});

/** Answers of a signed-in native side with one monitor, one network and no office. */
export function signedInAnswers() {
  return {
    is_authenticated: { ok: true },
    get_detected_office: { ok: null },
    get_monitor_info: { ok: [monitor('m1', 'DELL P2422H')] },
    get_network_info: { ok: network([ethernet('enp3s0')]) },
    get_activity_log: { ok: [activityEntry(0, ['NetworkChanged', 'MonitorChanged'], { state: 'sent' }, 5)] },
    start_oauth: { ok: null },
    logout: { ok: null },
  };
}

export function signedOutAnswers() {
  return { ...signedInAnswers(), is_authenticated: { ok: false } };
}

/** The status tag of each activity item, top to bottom. */
export async function statusTags(page) {
  const texts = await page.locator('li .tag').allTextContents();
  return texts.map((t) => t.trim()).filter((t) => ['Queued', 'Sent', 'Failed'].includes(t));
}
