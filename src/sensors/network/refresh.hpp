#pragma once
// One refresh: collect, compare with the cache, and announce a change.

#include "app_shell/app_handle.hpp"
#include "platform/network.hpp"
#include "sensors/network/collector.hpp"

namespace quillora {

inline constexpr const char* kNetworkUpdatedEvent = "network-updated";
inline constexpr const char* kNetworkErrorEvent = "network-error";

// Whether two results differ as the sensor judges a change.
bool network_results_differ(const NetworkResult& a, const NetworkResult& b);

// The collector is handed in, so a collector that fails can be exercised too.
using NetworkCollect = NetworkResult (*)(NetworkPlatform&);

void refresh_and_emit(const AppHandle& app, NetworkPlatform& platform,
                      NetworkCollect collect = collect_network_state);

}  // namespace quillora
