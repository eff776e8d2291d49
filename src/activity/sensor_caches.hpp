#pragma once
// Tolerant reads of the sensors' caches: a cache that is not registered or holds an error text
// counts as absent.

#include <optional>
#include <vector>

#include "activity/pending_slot.hpp"
#include "app_shell/app_handle.hpp"

namespace quillora {

std::optional<NetworkState> cached_network_state(const AppHandle& app);
std::optional<std::vector<MonitorInfo>> cached_monitor_infos(const AppHandle& app);

// NetworkCache first, then MonitorCache.
SensorCacheSnapshot read_sensor_caches(const AppHandle& app);

}  // namespace quillora
