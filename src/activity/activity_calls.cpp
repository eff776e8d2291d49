/*
 * Binds the ActivityCalls interface to the real ApiClient and builds the product's heartbeat
 * supervisor and activity pipeline on top of it. Each call of the private adapter forwards to the
 * client. The two entry points wrap the client in that adapter and pass default-constructed timing
 * records, so the same supervisor and pipeline can also run over another ActivityCalls with other
 * timings.
 */
#include "activity/activity_calls.hpp"

#include "activity/heartbeat.hpp"
#include "activity/pipeline.hpp"
#include "api/client.hpp"

namespace quillora {
namespace {

class ApiClientCalls final : public ActivityCalls {
 public:
  explicit ApiClientCalls(std::shared_ptr<ApiClient> client) : client_(std::move(client)) {}

  rt::Task<ActivityOutcome> send_activity(UtcTime captured_at,
                                          std::vector<NetworkActivityItem> networks,
                                          std::vector<MonitorActivityItem> monitors) override {
    co_return co_await client_->send_activity(captured_at, std::move(networks),
                                              std::move(monitors));
  }
  rt::Task<HeartbeatOutcome> send_heartbeat(UtcTime captured_at) override {
    co_return co_await client_->send_heartbeat(captured_at);
  }

 private:
  std::shared_ptr<ApiClient> client_;
};

}  // namespace

// Each call makes a fresh adapter; several adapters over one client share it through the shared
// pointer.
std::shared_ptr<ActivityCalls> api_client_calls(std::shared_ptr<ApiClient> client) {
  return std::make_shared<ApiClientCalls>(std::move(client));
}

// The product's entry points: the same components over the real client and timings.

std::shared_ptr<HeartbeatControl> spawn_heartbeat_supervisor(std::shared_ptr<ApiClient> client,
                                                             rt::WatchReceiver<AuthState> auth) {
  // HeartbeatTimings{} supplies the product timings; the overload taking ActivityCalls does the
  // actual work.
  return spawn_heartbeat_supervisor(api_client_calls(std::move(client)), std::move(auth),
                                    HeartbeatTimings{});
}

rt::Task<void> run_activity_pipeline(AppHandle app, rt::UnboundedReceiver<SensorPayload> payloads,
                                     std::shared_ptr<ApiClient> client,
                                     std::shared_ptr<HeartbeatControl> heartbeat,
                                     std::shared_ptr<DetectedOfficeSink> office,
                                     rt::WatchReceiver<AuthState> auth) {
  // Same pattern for the pipeline: only the client is wrapped, and every other argument is passed
  // through unchanged.
  return run_activity_pipeline(std::move(app), std::move(payloads),
                               api_client_calls(std::move(client)), std::move(heartbeat),
                               std::move(office), std::move(auth), PipelineTimings{});
}

}  // namespace quillora
