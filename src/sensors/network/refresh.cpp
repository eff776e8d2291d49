/*
 * Refreshes the cached network result and announces it only when it changed. refresh_and_emit
 * collects a result and stores it in the NetworkCache under the cache mutex. Then, outside the
 * lock, it logs and emits either the state, as an event plus a sensor payload, or the error text.
 */
#include "sensors/network/refresh.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "sensors/network/network_cache.hpp"
#include "sensors/sensor.hpp"

namespace quillora {

bool network_results_differ(const NetworkResult& a, const NetworkResult& b) {
  // A state and an error always differ. Two errors differ by their text, and two states by
  // network_states_equal.
  if (a.has_value() != b.has_value()) return true;
  if (!a) return a.error() != b.error();
  return !network_states_equal(*a, *b);
}

namespace {

// Used only in the log line, for example ["wifi", "ethernet"].
std::string kinds_text(const std::vector<NetworkConnection>& connections) {
  std::string out = "[";
  for (std::size_t i = 0; i < connections.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"' + connections[i].interfaceKind + '"';
  }
  return out + "]";
}

void announce_state(const AppHandle& app, const NetworkState& state) {
  std::fputs(fmt::format("[network-watcher] refresh_and_emit: connected={}, connections={} ({})\n",
                         state.connected, state.connections.size(), kinds_text(state.connections))
                 .c_str(),
             stderr);
  if (state.error)
    std::fputs(fmt::format("network sensor: partial error: {}\n", *state.error).c_str(), stderr);
  app.emit(kNetworkUpdatedEvent, RawJson{serialize_network_state(state)});
  send_sensor_payload(app, [&] {
    return SensorPayload{network_activity_items_from_connections(state.connections)};
  });
}

void announce_error(const AppHandle& app, const std::string& error) {
  std::fputs(fmt::format("[network-watcher] refresh_and_emit error: {}\nnetwork sensor: {}\n",
                         error, error)
                 .c_str(),
             stderr);
  app.emit(kNetworkErrorEvent, RawJson::string(error));
}

}  // namespace

void refresh_and_emit(const AppHandle& app, NetworkPlatform& platform, NetworkCollect collect) {
  NetworkResult fresh = collect(platform);  // no lock held while collecting
  auto cache = app.state<NetworkCache>();
  bool differs = false;
  {
    std::lock_guard lock(cache->mutex);
    differs = network_results_differ(fresh, cache->result);
    // The cache is replaced even when nothing differs.
    cache->result = fresh;
  }
  // An unchanged result emits nothing, so the poll's periodic ticks produce events only after a
  // real change.
  if (!differs) return;
  if (fresh) {
    announce_state(app, *fresh);
  } else {
    announce_error(app, fresh.error());
  }
}

}  // namespace quillora
