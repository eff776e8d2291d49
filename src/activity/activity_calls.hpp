#pragma once
// The two backend calls activity reporting makes, behind an interface so the pipeline and the
// heartbeat can be driven by a scripted outcome source in tests.

#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "common/timestamp.hpp"
#include "runtime/task.hpp"
#include "sensors/monitor/records.hpp"
#include "sensors/network/records.hpp"
#include "wire/call_error.hpp"
#include "wire/records.hpp"

namespace quillora {

class ApiClient;

using ActivityOutcome = std::expected<std::optional<DetectedOffice>, CallError>;
using HeartbeatOutcome = std::expected<void, CallError>;

class ActivityCalls {
 public:
  virtual ~ActivityCalls() = default;
  virtual rt::Task<ActivityOutcome> send_activity(UtcTime captured_at,
                                                  std::vector<NetworkActivityItem> networks,
                                                  std::vector<MonitorActivityItem> monitors) = 0;
  virtual rt::Task<HeartbeatOutcome> send_heartbeat(UtcTime captured_at) = 0;
};

// The product's backend: the shared ApiClient.
std::shared_ptr<ActivityCalls> api_client_calls(std::shared_ptr<ApiClient> client);

}  // namespace quillora
