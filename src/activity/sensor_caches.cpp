/*
 * Reads the network and monitor caches through the app handle and gathers both into one snapshot.
 * A cache that is not registered, or whose cached result tests false, gives an empty optional
 * rather than an error.
 */
#include "activity/sensor_caches.hpp"

#include "sensors/monitor/monitor_cache.hpp"
#include "sensors/network/network_cache.hpp"

namespace quillora {

std::optional<NetworkState> cached_network_state(const AppHandle& app) {
  auto cache = app.try_state<NetworkCache>();
  if (!cache) return std::nullopt;
  auto result = cached_result(*cache);
  if (!result) return std::nullopt;
  return std::move(*result);
}

std::optional<std::vector<MonitorInfo>> cached_monitor_infos(const AppHandle& app) {
  auto cache = app.try_state<MonitorCache>();
  if (!cache) return std::nullopt;
  auto result = cached_result(*cache);
  if (!result) return std::nullopt;
  return std::move(*result);
}

// Each field is read on its own, so a missing cache leaves only its own field empty.
SensorCacheSnapshot read_sensor_caches(const AppHandle& app) {
  SensorCacheSnapshot snapshot;
  snapshot.network = cached_network_state(app);
  snapshot.monitors = cached_monitor_infos(app);
  return snapshot;
}

}  // namespace quillora
