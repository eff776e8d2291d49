#pragma once
// One MonitorInfo from what the platform reports of a monitor.

#include "platform/displays.hpp"
#include "sensors/monitor/records.hpp"

namespace quillora {

// Decodes the EDID when there is one, falls back to the hardware id for the manufacturer and
// product code and to the friendly name for the monitor name. `unrecognized` stays false.
MonitorInfo build_monitor_info(const platform::DisplayMonitor& monitor);

// Surrounding Unicode White_Space removed (input is UTF-8).
std::string trim_unicode_white_space(std::string_view text);

}  // namespace quillora
