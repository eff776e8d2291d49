import { MonitorInfo, NetworkConnection } from '../core/records';

export type RowIcon = { glyph: string } | { src: string };

export interface DetailRow {
  icon: RowIcon;
  label: string;
  value: string;
}

export const ROUTER_ICON = '/assets/icons/router.svg';

const kindLabels: Record<string, string> = {
  wifi: 'Wi-Fi',
  ethernet: 'Ethernet',
  tunnel: 'Tunnel',
};

export function kindLabel(kind: string): string {
  return kindLabels[kind] ?? kind;
}

function nonEmpty(text: string | null | undefined): text is string {
  return typeof text === 'string' && text.length > 0;
}

export function monitorLabel(monitor: MonitorInfo): string {
  if (nonEmpty(monitor.monitorName)) return monitor.monitorName;
  if (nonEmpty(monitor.deviceString)) return monitor.deviceString;
  return 'Unknown';
}

export function monitorDetail(monitor: MonitorInfo): string {
  return [monitor.manufacturer, monitor.serialNumber].filter(nonEmpty).join(' · ');
}

export function connectionRows(c: NetworkConnection): DetailRow[] {
  const rows: DetailRow[] = [{ icon: { glyph: 'fa-wifi' }, label: 'Interface', value: c.interfaceName }];
  if (nonEmpty(c.gatewayIp)) {
    rows.push({ icon: { src: ROUTER_ICON }, label: 'Gateway', value: c.gatewayIp });
  }
  rows.push({
    icon: { glyph: 'fa-microchip' },
    label: 'Gateway - MAC',
    value: c.gatewayMac ?? 'Resolving…',
  });
  const subnets = (c.subnets ?? []).join(', ');
  if (subnets.length > 0) {
    rows.push({ icon: { glyph: 'fa-sitemap' }, label: 'Subnet', value: subnets });
  }
  if (c.interfaceKind === 'wifi' && nonEmpty(c.ssid)) {
    rows.push({ icon: { glyph: 'fa-wifi' }, label: 'Wi-Fi - SSID', value: c.ssid });
  }
  if (c.interfaceKind === 'wifi' && nonEmpty(c.bssid)) {
    rows.push({ icon: { src: ROUTER_ICON }, label: 'Access point - BSSID', value: c.bssid });
  }
  if (nonEmpty(c.publicIp)) {
    rows.push({ icon: { glyph: 'fa-globe' }, label: 'Public IP', value: c.publicIp });
  }
  return rows;
}

/**
 * A value cut where it may wrap: after each run of dots, colons or commas (addresses, lists) and
 * before a slash or percent sign (prefix length, zone). Spaces and hyphens already are places to
 * wrap; the template puts a <wbr> after each part.
 */
export function valueParts(value: string): string[] {
  return value.split(/(?<=[.:,])(?![.:,])|(?=[/%])/);
}
