#pragma once
// The latest monitor list (or error text), shared by the sensor, the command and the pipeline.

#include <expected>
#include <string>
#include <vector>

#include "sensors/monitor/records.hpp"
#include "sensors/sensor_cache.hpp"

namespace quillora {

using MonitorResult = std::expected<std::vector<MonitorInfo>, std::string>;

// Only the monitor refresh writes it.
using MonitorCache = SensorCache<std::vector<MonitorInfo>>;

// The command's answer: the list as a JSON array, or the cache's error text.
std::expected<RawJson, std::string> get_monitor_info(const MonitorCache& cache);

}  // namespace quillora
