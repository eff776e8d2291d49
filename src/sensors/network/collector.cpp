/*
 * Builds a snapshot of network connections from the default routes of both address families. Each
 * route is scored by its own metric plus its adapter's metric for that family. For each interface
 * and family the lowest score survives, then one route per interface is kept with IPv4 preferred,
 * and the up interface with the lowest score becomes the default. Each kept interface on an up
 * adapter becomes a NetworkConnection with its gateway address, the gateway's hardware address
 * from the neighbour table and, for Wi-Fi, the SSID and BSSID. The list is then sorted with the
 * default first.
 */
#include "sensors/network/collector.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

#include "sensors/network/collector_tables.hpp"
#include "sensors/network/text_forms.hpp"

namespace quillora {

std::uint32_t effective_metric(const DefaultRoute& route, const AdapterMap& adapters) {
  auto it = adapters.find(route.interface_index);
  if (it == adapters.end()) return route.metric;
  const std::uint64_t interface_metric =
      route.family == AddressFamily::V4 ? it->second.ipv4_metric : it->second.ipv6_metric;
  // The sum is taken in 64 bits and capped: a route metric of 25 on an adapter metric of 10 gives
  // 35, while 4294967290 plus 10 gives 4294967295 instead of wrapping. A route whose adapter is
  // unknown keeps its own metric.
  const std::uint64_t sum = std::uint64_t{route.metric} + interface_metric;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(sum > kMax ? kMax : sum);
}

void keep_lower_metric_route(MergedRoutes& merged, const DefaultRoute& route,
                             const AdapterMap& adapters) {
  const auto key = std::make_pair(route.interface_index, route.family);
  // The first route for a key is inserted; a later one replaces it only with a strictly lower
  // effective metric, so ties keep the earlier route.
  auto [it, inserted] = merged.emplace(key, route);
  if (!inserted && effective_metric(route, adapters) < effective_metric(it->second, adapters))
    it->second = route;
}

std::optional<std::uint32_t> pick_primary_route(const InterfaceRoutes& routes,
                                                const AdapterMap& adapters) {
  std::optional<std::uint32_t> primary;
  std::uint32_t best = 0;
  for (const auto& [index, route] : routes) {
    auto adapter = adapters.find(index);
    // An interface with no adapter entry, or with a down adapter, cannot become primary.
    if (adapter == adapters.end() || !adapter->second.up) continue;
    const std::uint32_t metric = effective_metric(route, adapters);
    // Ascending index order: an equal metric keeps the lower index.
    if (!primary || metric < best) {
      primary = index;
      best = metric;
    }
  }
  return primary;
}

void sort_connections(std::vector<NetworkConnection>& connections) {
  std::stable_sort(connections.begin(), connections.end(),
                   [](const NetworkConnection& a, const NetworkConnection& b) {
                     // Default connections sort first, then by name; the stable sort keeps
                     // route-index order among equal names.
                     if (a.isDefault != b.isDefault) return a.isDefault;
                     return a.interfaceName < b.interfaceName;  // byte order
                   });
}

// Unlisted interface types become "other"; the "tunnel" kind is what marks a connection as a VPN.
std::string interface_kind_for_type(std::uint32_t iana_type) {
  switch (iana_type) {
    case 71:
      return "wifi";
    case 6:
      return "ethernet";
    case 23:
    case 131:
      return "tunnel";
    default:
      return "other";
  }
}

namespace {

InterfaceRoutes one_route_per_interface(const MergedRoutes& merged) {
  InterfaceRoutes out;
  for (const auto& [key, route] : merged) {
    auto [it, inserted] = out.emplace(key.first, route);
    // IPv4 is preferred over IPv6 whatever the metrics.
    if (!inserted && it->second.family == AddressFamily::V6 && route.family == AddressFamily::V4)
      it->second = route;
  }
  return out;
}

// A neighbour entry's interface and address; the first entry of a key is the one that counts.
using NeighborKey = std::tuple<std::uint32_t, AddressFamily, std::array<std::uint8_t, 16>>;
using NeighborIndex = std::map<NeighborKey, std::array<std::uint8_t, 6>>;

NeighborIndex index_neighbors(const std::vector<NeighborEntry>& neighbors) {
  NeighborIndex out;
  for (const NeighborEntry& n : neighbors)
    out.emplace(NeighborKey{n.interface_index, n.address.family, n.address.bytes}, n.mac);
  return out;
}

std::optional<std::string> gateway_mac(const DefaultRoute& route, const NeighborIndex& neighbors) {
  // A match needs the same interface, family and address bytes as the route's next hop; no match
  // leaves the MAC absent.
  auto it = neighbors.find(
      NeighborKey{route.interface_index, route.next_hop.family, route.next_hop.bytes});
  if (it == neighbors.end()) return std::nullopt;
  return mac_text(it->second);
}

struct Tables {
  AdapterMap adapters;
  NeighborIndex neighbors;
  std::map<std::string, WlanConnectionInfo> wifi;
};

NetworkConnection build_connection(const DefaultRoute& route, const AdapterInfo& adapter,
                                   bool is_default, const Tables& tables) {
  NetworkConnection c;
  c.interfaceName = adapter.friendly_name;
  c.interfaceKind = interface_kind_for_type(adapter.interface_type);
  c.isDefault = is_default;
  c.isVpn = c.interfaceKind == "tunnel";
  c.gatewayIp = address_text(route.next_hop);
  c.gatewayMac = gateway_mac(route, tables.neighbors);
  c.subnets = adapter.subnets;
  // SSID and BSSID are filled only for a Wi-Fi adapter whose interface GUID is in the Wi-Fi table;
  // otherwise they keep their defaults.
  if (c.interfaceKind == "wifi" && adapter.interface_guid) {
    auto wifi = tables.wifi.find(*adapter.interface_guid);
    if (wifi != tables.wifi.end()) {
      c.ssid = wifi->second.ssid;
      c.bssid = wifi->second.bssid;
    }
  }
  return c;
}

}  // namespace

NetworkResult collect_network_state(NetworkPlatform& platform) {
  std::vector<DefaultRoute> routes = read_default_routes(platform, AddressFamily::V4);
  std::vector<DefaultRoute> v6 = read_default_routes(platform, AddressFamily::V6);
  routes.insert(routes.end(), v6.begin(), v6.end());
  // With no default route at all, the adapter, neighbour and Wi-Fi tables are never read, and an
  // empty state is returned.
  if (routes.empty()) return NetworkState{};

  Tables tables{read_adapters(platform), index_neighbors(read_neighbors(platform)),
                read_wifi_connections(platform)};

  MergedRoutes merged;
  for (const DefaultRoute& route : routes) keep_lower_metric_route(merged, route, tables.adapters);
  const InterfaceRoutes interface_routes = one_route_per_interface(merged);
  const std::optional<std::uint32_t> primary =
      pick_primary_route(interface_routes, tables.adapters);

  NetworkState state;
  for (const auto& [index, route] : interface_routes) {
    auto adapter = tables.adapters.find(index);
    // A route on a missing or down adapter gives no connection, though it still took part in
    // choosing one route per interface.
    if (adapter == tables.adapters.end() || !adapter->second.up) continue;
    NetworkConnection c = build_connection(route, adapter->second, primary == index, tables);
    // Only the first unresolved gateway is reported, and the connection is kept either way.
    if (!c.gatewayMac && !state.error)
      state.error = "Could not resolve gateway hardware address for " + *c.gatewayIp;
    state.connections.push_back(std::move(c));
  }
  sort_connections(state.connections);
  // connected is true when at least one interface on an up adapter has a default route.
  state.connected = !state.connections.empty();
  return state;
}

}  // namespace quillora
