#pragma once
// The JSON bodies of the activity and heartbeat calls, keys in declaration order.

#include <string>
#include <vector>

#include "common/timestamp.hpp"
#include "sensors/monitor/records.hpp"
#include "sensors/network/records.hpp"

namespace quillora {

std::string activity_request_body(UtcTime captured_at,
                                  const std::vector<NetworkActivityItem>& networks,
                                  const std::vector<MonitorActivityItem>& monitors);
std::string heartbeat_request_body(UtcTime captured_at);

}  // namespace quillora
