#pragma once
// The collector's tables as read from the platform, one function per table.

#include <map>
#include <string>
#include <vector>

#include "sensors/network/collector.hpp"

namespace quillora {

// Links joined with their IPv4 subnets, keyed by interface index.
AdapterMap read_adapters(NetworkPlatform& platform);
// IPv4 then IPv6 neighbours with a 6-byte link-layer address, in table order.
std::vector<NeighborEntry> read_neighbors(NetworkPlatform& platform);
// Current associations keyed by interface key; a later one replaces an earlier.
std::map<std::string, WlanConnectionInfo> read_wifi_connections(NetworkPlatform& platform);

}  // namespace quillora
