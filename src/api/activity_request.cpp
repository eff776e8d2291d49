/*
 * Builds the activity and heartbeat JSON bodies by string concatenation. The capture time is
 * written as quoted timestamp text. Each list's items are serialized in order, with commas only
 * between them, so an empty list gives `[]`.
 */
#include "api/activity_request.hpp"

#include "common/json_text.hpp"

namespace quillora {

std::string activity_request_body(UtcTime captured_at,
                                  const std::vector<NetworkActivityItem>& networks,
                                  const std::vector<MonitorActivityItem>& monitors) {
  std::string out =
      "{\"capturedAt\":" + json_string(timestamp_text(captured_at)) + ",\"networks\":[";
  for (std::size_t i = 0; i < networks.size(); ++i) {
    if (i > 0) out += ',';
    out += serialize_network_activity_item(networks[i]);
  }
  out += "],\"monitors\":[";
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (i > 0) out += ',';
    // Unlike the network items, a monitor item is appended straight into `out` instead of being
    // returned as a string.
    serialize_monitor_activity_item(monitors[i], out);
  }
  out += "]}";
  return out;
}

std::string heartbeat_request_body(UtcTime captured_at) {
  return "{\"capturedAt\":" + json_string(timestamp_text(captured_at)) + "}";
}

}  // namespace quillora
