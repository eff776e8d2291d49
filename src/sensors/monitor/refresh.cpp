/*
 * Performs one refresh: it enumerates monitors, flags unrecognised ones, swaps the result into the
 * shared MonitorCache and logs it with the reason. The list or error event and the sensor payload
 * go out only when the new result differs from the cached one.
 */
#include "sensors/monitor/refresh.hpp"

#include <cstdio>

#include "sensors/monitor/enumerate.hpp"
#include "sensors/sensor.hpp"

namespace quillora {
namespace {

constexpr const char* kUnchangedSuffix = " (unchanged, no emit)";

// Two errors are equal when their messages are equal, and an error never equals a list. Two lists
// compare field by field, including the unrecognized flag.
bool same_content(const MonitorResult& a, const MonitorResult& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return a.error() == b.error();
  return a->size() == b->size() && monitor_infos_equal(*a, *b);
}

// Compares with the cache and replaces its content; true when nothing changed.
bool store_in_cache(MonitorCache& cache, const MonitorResult& result) {
  std::lock_guard lock(cache.mutex);
  bool unchanged = same_content(cache.result, result);
  // The new result is stored even when it is unchanged.
  cache.result = result;
  return unchanged;
}

void write_line(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

void announce_list(const AppHandle& app, const std::vector<MonitorInfo>& infos) {
  app.emit(kMonitorsUpdatedEvent, RawJson{monitor_info_list_json(infos)});
  // The event carries every monitor, while the payload carries only the recognised ones.
  send_sensor_payload(app, [&] { return SensorPayload{monitor_activity_items_from_infos(infos)}; });
}

}  // namespace

void mark_unrecognized(std::vector<MonitorInfo>& infos) {
  for (auto& info : infos)
    info.unrecognized = info.productCode.empty() || info.serialNumber.empty();
}

void refresh_monitors_and_emit(const AppHandle& app, const platform::DisplaySource& displays,
                               std::string_view reason) {
  MonitorResult result = enumerate_monitors(displays);
  // Monitors are flagged before the result is stored, so the flag takes part in the comparison
  // with the cache.
  if (result) mark_unrecognized(*result);
  bool unchanged = store_in_cache(*app.state<MonitorCache>(), result);
  const std::string suffix = unchanged ? kUnchangedSuffix : "";
  const std::string why(reason);
  if (result) {
    write_line("[monitor] refresh (" + why + "): " + std::to_string(result->size()) +
               " display(s) detected" + suffix);
    if (!unchanged) announce_list(app, *result);
    return;
  }
  write_line("[monitor] refresh (" + why + ") failed: " + result.error() + suffix);
  if (!unchanged) app.emit(kMonitorsErrorEvent, RawJson::string(result.error()));
}

}  // namespace quillora
