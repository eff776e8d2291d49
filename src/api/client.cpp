/*
 * Sends the token-carrying POST calls and turns their results into CallError values. `post` gets
 * an access token and refuses to send if the provider's generation moved meanwhile. It then joins
 * origin and path into the URL and maps transport failures and non-success statuses to errors. The
 * two public calls supply path and body and shape the answer.
 */
#include "api/client.hpp"

#include <fmt/format.h>

#include "api/activity_request.hpp"
#include "auth/token_provider.hpp"
#include "common/http_status.hpp"
#include "wire/response_readers.hpp"

namespace quillora {

namespace {

constexpr std::string_view kActivityPath = "/sensors/v1/activity";
constexpr std::string_view kHeartbeatPath = "/sensors/v1/heartbeat";

// Only a transport error of kind Other is permanent; every other kind is transient, so the upload
// puts its payloads back and tries again.
CallError from_send_failure(HttpError error) {
  if (error.kind == HttpError::Kind::Other) return CallError::permanent(std::move(error.text));
  return CallError::transient(std::move(error.text));
}

}  // namespace

std::shared_ptr<ApiClient> ApiClient::create(std::shared_ptr<TokenProvider> token_provider,
                                             ApiClientOptions options) {
  // The constructor is private, so `create` is the only way to get a client, always owned by a
  // shared_ptr.
  return std::shared_ptr<ApiClient>(new ApiClient(
      HttpClient::create(options.http), std::move(token_provider), std::move(options.origin)));
}

ApiClient::ApiClient(std::shared_ptr<HttpClient> client,
                     std::shared_ptr<TokenProvider> token_provider, std::string origin)
    : client_(std::move(client)),
      token_provider_(std::move(token_provider)),
      origin_(std::move(origin)) {}

rt::Task<std::expected<HttpResponse, CallError>> ApiClient::post(std::string path, std::string body,
                                                                 bool read_body) {
  // A call queued before a sign-out never goes out with the old sign-in's token.
  const std::uint64_t generation = token_provider_->generation();
  auto token = co_await token_provider_->get_access_token();
  if (!token) co_return std::unexpected(std::move(token.error()));
  if (token_provider_->generation() != generation)
    co_return std::unexpected(CallError::not_authenticated());
  HttpRequest request;
  request.method = HttpRequest::Method::Post;
  request.url = fmt::format("{}{}", origin_, path);
  request.json_body = std::move(body);
  request.bearer_token = std::move(*token);
  request.read_body = read_body;
  auto result = co_await client_->send(std::move(request));
  if (!result) co_return std::unexpected(from_send_failure(std::move(result.error())));
  // Any non-success status is a permanent error whatever its code, with the status named in the
  // text.
  if (!http_status_is_success(result->status))
    co_return std::unexpected(
        CallError::permanent(fmt::format("Backend returned {}", http_status_text(result->status))));
  co_return std::move(*result);
}

rt::Task<std::expected<std::optional<DetectedOffice>, CallError>> ApiClient::send_activity(
    UtcTime captured_at, std::vector<NetworkActivityItem> networks,
    std::vector<MonitorActivityItem> monitors) {
  auto response = co_await post(std::string(kActivityPath),
                                activity_request_body(captured_at, networks, monitors), true);
  if (!response) co_return std::unexpected(std::move(response.error()));
  // An answer that cannot be read counts as one without an office.
  if (!response->body) co_return std::optional<DetectedOffice>();
  auto parsed = read_activity_response(*response->body);
  // A body that fails to parse also yields no office, not an error, so the upload still resolves
  // its entry as sent.
  if (!parsed) co_return std::optional<DetectedOffice>();
  co_return std::move(parsed->detectedOffice);
}

rt::Task<std::expected<void, CallError>> ApiClient::send_heartbeat(UtcTime captured_at) {
  auto response =
      co_await post(std::string(kHeartbeatPath), heartbeat_request_body(captured_at), false);
  if (!response) co_return std::unexpected(std::move(response.error()));
  co_return std::expected<void, CallError>{};
}

}  // namespace quillora
