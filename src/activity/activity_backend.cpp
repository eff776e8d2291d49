/*
 * Adapts the shared ApiClient to the ActivityBackend interface: api_client_backend wraps the
 * client in a private class whose two calls forward their arguments to the client and return its
 * outcome unchanged.
 */
#include "activity/activity_backend.hpp"

#include "api/client.hpp"

namespace quillora {
namespace {

class ApiClientBackend final : public ActivityBackend {
 public:
  explicit ApiClientBackend(std::shared_ptr<ApiClient> client) : client_(std::move(client)) {}

  rt::Task<ActivityOutcome> send_activity(UtcTime captured_at,
                                          std::vector<NetworkActivityItem> networks,
                                          std::vector<MonitorActivityItem> monitors) override {
    // The item vectors are moved on, so the client receives the buffers the caller handed over by
    // value.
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

std::shared_ptr<ActivityBackend> api_client_backend(std::shared_ptr<ApiClient> client) {
  return std::make_shared<ApiClientBackend>(std::move(client));
}

}  // namespace quillora
