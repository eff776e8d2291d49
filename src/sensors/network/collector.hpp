#pragma once
// One snapshot of the computer's network attachment, built from the platform's tables.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/network.hpp"
#include "sensors/network/records.hpp"

namespace quillora {

using NetworkResult = std::expected<NetworkState, std::string>;

struct DefaultRoute {
  std::uint32_t interface_index = 0;
  std::uint32_t metric = 0;
  AddressFamily family = AddressFamily::V4;  // the family of the table it came from
  IpAddress next_hop;
};

struct AdapterInfo {
  std::string friendly_name;
  std::vector<std::string> subnets;
  std::optional<std::string> interface_guid;  // the stable interface key
  std::uint32_t interface_type = 1;
  bool up = false;
  std::uint32_t ipv4_metric = 0;
  std::uint32_t ipv6_metric = 0;
};

struct NeighborEntry {
  std::uint32_t interface_index = 0;
  IpAddress address;
  std::array<std::uint8_t, 6> mac{};
};

struct WlanConnectionInfo {
  std::optional<std::string> ssid;
  std::string bssid;
};

using AdapterMap = std::map<std::uint32_t, AdapterInfo>;
using MergedRoutes = std::map<std::pair<std::uint32_t, AddressFamily>, DefaultRoute>;
using InterfaceRoutes = std::map<std::uint32_t, DefaultRoute>;

// Never fails: a table that cannot be read only leaves out what it would have supplied.
NetworkResult collect_network_state(NetworkPlatform& platform);

// Default routes (prefix 0) with a gateway, in table order.
std::vector<DefaultRoute> read_default_routes(NetworkPlatform& platform, AddressFamily family);

std::uint32_t effective_metric(const DefaultRoute& route, const AdapterMap& adapters);
// A free key takes the route; a taken one is replaced only by a strictly lower effective metric.
void keep_lower_metric_route(MergedRoutes& merged, const DefaultRoute& route,
                             const AdapterMap& adapters);
// The interface index of the primary route among the interfaces that are up, if any.
std::optional<std::uint32_t> pick_primary_route(const InterfaceRoutes& routes,
                                                const AdapterMap& adapters);
// Stable: the default first, then by interface name in byte order.
void sort_connections(std::vector<NetworkConnection>& connections);

// "wifi", "ethernet", "tunnel" or "other" for an IANA interface type.
std::string interface_kind_for_type(std::uint32_t iana_type);
// The SSID text: at most 32 bytes; none when empty or not UTF-8.
std::optional<std::string> ssid_text(const std::vector<std::uint8_t>& bytes);

}  // namespace quillora
