#include "sensors/monitor/monitor_cache.hpp"

namespace quillora {

MonitorResult cached_monitor_result(const MonitorCache& cache) {
  std::lock_guard lock(cache.mutex);
  return cache.content;
}

std::expected<RawJson, std::string> get_monitor_info(const MonitorCache& cache) {
  auto result = cached_monitor_result(cache);
  if (!result) return std::unexpected(std::move(result.error()));
  return RawJson{monitor_info_list_json(*result)};
}

}  // namespace quillora
