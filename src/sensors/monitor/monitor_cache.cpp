#include "sensors/monitor/monitor_cache.hpp"

namespace quillora {

std::expected<RawJson, std::string> get_monitor_info(const MonitorCache& cache) {
  return cached_info(cache, monitor_info_list_json);
}

}  // namespace quillora
