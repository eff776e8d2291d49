// Records exactly as the native commands and events deliver them.

export interface MonitorInfo {
  deviceName: string;
  deviceString: string;
  deviceId: string;
  monitorName: string;
  manufacturer: string;
  manufacturerId: string;
  productCode: string;
  serialNumber: string;
  manufactureWeek: number | null;
  manufactureYear: number | null;
  edidHex: string;
  rawEdidLen: number;
  unrecognized: boolean;
}

export interface NetworkConnection {
  interfaceName: string;
  interfaceKind: string;
  isDefault: boolean;
  isVpn: boolean;
  gatewayIp: string | null;
  gatewayMac: string | null;
  subnets: string[];
  ssid: string | null;
  bssid: string | null;
  publicIp?: string | null;
}

export interface NetworkState {
  connected: boolean;
  connections: NetworkConnection[];
  wifiIdentityDenied: boolean;
  error: string | null;
}

export type ActivityStatus =
  | { state: 'queued' }
  | { state: 'sent' }
  | { state: 'failed'; reason: string };

export interface ActivityEntry {
  id: number;
  capturedAt: string;
  kinds: string[];
  payload: unknown;
  status: ActivityStatus;
  resolvedAt: string | null;
}

export interface DetectedOffice {
  uuid: string;
  name: string;
}
