#pragma once
// One snapshot of the attached monitors, built-in panels left out.

#include "platform/displays.hpp"
#include "sensors/monitor/monitor_cache.hpp"

namespace quillora {

// Adapters in order, each adapter's monitors in order. Never an error text: whatever the
// platform could not read is simply missing from the records.
MonitorResult enumerate_monitors(const platform::DisplaySource& displays);

}  // namespace quillora
