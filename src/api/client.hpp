/*
 * Declares the client that sends activity and heartbeat calls with a bearer token from a shared
 * TokenProvider. Instances exist only behind a shared_ptr made by `create`.
 */
#pragma once
// The client of the two backend calls that carry an access token: activity and heartbeat.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/http_client.hpp"
#include "common/timestamp.hpp"
#include "runtime/task.hpp"
#include "sensors/monitor/records.hpp"
#include "sensors/network/records.hpp"
#include "wire/call_error.hpp"
#include "wire/origin.hpp"
#include "wire/records.hpp"

namespace quillora {

class TokenProvider;

// Either field can be replaced before `create`; by default the origin is the backend's and the
// HTTP options are defaults.
struct ApiClientOptions {
  std::string origin = std::string(backend_origin());
  HttpClientOptions http;
};

class ApiClient {
 public:
  static std::shared_ptr<ApiClient> create(std::shared_ptr<TokenProvider> token_provider,
                                           ApiClientOptions options = {});

  rt::Task<std::expected<std::optional<DetectedOffice>, CallError>> send_activity(
      UtcTime captured_at, std::vector<NetworkActivityItem> networks,
      std::vector<MonitorActivityItem> monitors);
  rt::Task<std::expected<void, CallError>> send_heartbeat(UtcTime captured_at);

  // Shares ownership of the provider this client reads tokens and generations from.
  std::shared_ptr<TokenProvider> token_provider() const { return token_provider_; }

 private:
  ApiClient(std::shared_ptr<HttpClient> client, std::shared_ptr<TokenProvider> token_provider,
            std::string origin);
  // Common path of both calls; `read_body` tells the HTTP client whether to keep the response
  // body.
  rt::Task<std::expected<HttpResponse, CallError>> post(std::string path, std::string body,
                                                        bool read_body);

  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<TokenProvider> token_provider_;
  std::string origin_;
};

}  // namespace quillora
