#include "sensors/monitor/enumerate.hpp"

#include "sensors/monitor/monitor_info.hpp"

namespace quillora {

MonitorResult enumerate_monitors(const platform::DisplaySource& displays) {
  std::vector<MonitorInfo> infos;
  for (const auto& adapter : displays.adapters()) {
    for (const auto& monitor : adapter.monitors) {
      if (monitor.built_in) continue;
      infos.push_back(build_monitor_info(monitor));
    }
  }
  return infos;
}

}  // namespace quillora
