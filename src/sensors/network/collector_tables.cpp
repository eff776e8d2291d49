// Turning the platform's rows into the collector's tables.

#include "sensors/network/collector_tables.hpp"

#include <unordered_map>

#include "sensors/network/text_forms.hpp"

namespace quillora {

// Only rows with destination prefix 0 and a non-zero next hop are kept, each stamped with the
// family asked for. A table that cannot be read gives an empty vector, the same as a table with no
// default route.
std::vector<DefaultRoute> read_default_routes(NetworkPlatform& platform, AddressFamily family) {
  std::vector<DefaultRoute> out;
  auto rows = platform.routes(family);
  if (!rows) return out;
  for (const RouteRow& row : *rows) {
    if (row.destination_prefix != 0) continue;
    // A default route without a gateway is not listed.
    if (!row.next_hop || row.next_hop->is_zero()) continue;
    out.push_back(DefaultRoute{row.interface_index, row.metric, family, *row.next_hop});
  }
  return out;
}

AdapterMap read_adapters(NetworkPlatform& platform) {
  AdapterMap adapters;
  auto links = platform.links();
  auto addresses = platform.ipv4_addresses();
  // Without both tables an adapter would be reported with wrong subnets: list none.
  if (!links || !addresses) return adapters;
  // The subnets of each index first, in table order: one pass over each table.
  std::unordered_map<std::uint32_t, std::vector<std::string>> subnets;
  for (const Ipv4AddressRow& a : *addresses)
    subnets[a.interface_index].push_back(subnet_text(a.address, a.prefix_length));
  for (const LinkRow& link : *links) {
    // Index 0 is skipped. A later link row with the same index replaces the earlier one.
    if (link.index == 0) continue;
    AdapterInfo info;
    // friendly_name gets the repaired text, while interface_guid keeps the raw name. An empty name
    // leaves the key absent.
    info.friendly_name = repair_utf8(link.name);
    if (!link.name.empty()) info.interface_guid = link.name;
    info.interface_type = link.iana_type;
    info.up = link.up;
    if (auto it = subnets.find(link.index); it != subnets.end()) info.subnets = it->second;
    adapters[link.index] = std::move(info);
  }
  return adapters;
}

std::vector<NeighborEntry> read_neighbors(NetworkPlatform& platform) {
  std::vector<NeighborEntry> out;
  for (AddressFamily family : {AddressFamily::V4, AddressFamily::V6}) {
    auto rows = platform.neighbors(family);
    // A family whose table fails is skipped, and the other family still contributes.
    if (!rows) continue;
    for (const NeighborRow& row : *rows) {
      // The mac field is a fixed 6-byte array, so any other address length is dropped rather than
      // cut or padded.
      if (row.link_layer_address.size() != 6) continue;
      NeighborEntry entry{row.interface_index, row.address, {}};
      std::copy(row.link_layer_address.begin(), row.link_layer_address.end(), entry.mac.begin());
      out.push_back(entry);
    }
  }
  return out;
}

std::map<std::string, WlanConnectionInfo> read_wifi_connections(NetworkPlatform& platform) {
  std::map<std::string, WlanConnectionInfo> out;
  auto rows = platform.wifi_connections();
  if (!rows) return out;
  for (const WifiRow& row : *rows)
    out[row.interface_key] = WlanConnectionInfo{ssid_text(row.ssid), mac_text(row.bssid)};
  return out;
}

std::optional<std::string> ssid_text(const std::vector<std::uint8_t>& bytes) {
  constexpr std::size_t kMaxSsidBytes = 32;
  // The cut comes before the UTF-8 check, so a 40-byte input is judged on its first 32 bytes only.
  const std::size_t n = bytes.size() < kMaxSsidBytes ? bytes.size() : kMaxSsidBytes;
  if (n == 0) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(bytes.data()), n);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace quillora
