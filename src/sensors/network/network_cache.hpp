#pragma once
// The latest network snapshot as managed state, and the command that reads it.

#include <expected>
#include <string>

#include "sensors/network/collector.hpp"
#include "sensors/sensor_cache.hpp"

namespace quillora {

using NetworkCache = SensorCache<NetworkState>;

// The command's value: the cached state's JSON text, or the cached error text.
std::expected<RawJson, std::string> get_network_info(const NetworkCache& cache);

}  // namespace quillora
