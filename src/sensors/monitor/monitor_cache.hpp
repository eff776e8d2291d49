#pragma once
// The latest monitor list (or error text), shared by the sensor, the command and the pipeline.

#include <expected>
#include <mutex>
#include <string>
#include <vector>

#include "handle/app_handle.hpp"
#include "sensors/monitor/records.hpp"

namespace quillora {

using MonitorResult = std::expected<std::vector<MonitorInfo>, std::string>;

inline constexpr const char* kMonitorCacheNotInitialized = "Not initialized";

// Managed state. Only the monitor refresh writes it.
struct MonitorCache {
  mutable std::mutex mutex;
  MonitorResult content = std::unexpected(std::string(kMonitorCacheNotInitialized));
};

// A copy of what the cache holds.
MonitorResult cached_monitor_result(const MonitorCache& cache);

// The command's answer: the list as a JSON array, or the cache's error text.
std::expected<RawJson, std::string> get_monitor_info(const MonitorCache& cache);

}  // namespace quillora
