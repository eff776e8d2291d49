#pragma once
// One monitor refresh: enumerate, compare with the cache, store, log, and announce a change.

#include <string_view>

#include "app_shell/app_handle.hpp"
#include "platform/displays.hpp"
#include "sensors/monitor/records.hpp"

namespace quillora {

inline constexpr std::string_view kMonitorRefreshStartup = "startup";
inline constexpr std::string_view kMonitorRefreshCallback = "callback";
inline constexpr std::string_view kMonitorRefreshFollowup = "followup";
inline constexpr std::string_view kMonitorRefreshReopen = "reopen";  // after a broken watch

inline constexpr const char* kMonitorsUpdatedEvent = "monitors-updated";
inline constexpr const char* kMonitorsErrorEvent = "monitors-error";

// True for a monitor without a product code or serial number.
void mark_unrecognized(std::vector<MonitorInfo>& infos);

// Needs MonitorCache in the managed state; emits and sends only when the result changed.
void refresh_monitors_and_emit(const AppHandle& app, const platform::DisplaySource& displays,
                               std::string_view reason);

}  // namespace quillora
