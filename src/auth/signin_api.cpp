/*
 * Builds and sends the backend's three sign-in requests: a GET to the authorize path whose query
 * carries the PKCE challenge, provider and device id, and JSON POSTs for the code exchange and the
 * token refresh. Each request goes through send_and_parse, which checks in a fixed order:
 * transport failure, then a non-success status, then an unreadable body, then a record the reader
 * rejects. Each failure becomes the matching ApiError alternative, and api_error_to_string renders
 * any of them as one line of text.
 */
#include "auth/signin_api.hpp"

#include <fmt/format.h>

#include "common/http_status.hpp"
#include "common/json_text.hpp"
#include "wire/response_readers.hpp"

namespace quillora {

namespace {

constexpr std::string_view kAuthorizePath = "/sensors/v1/auth/authorize";
constexpr std::string_view kTokenPath = "/sensors/v1/auth/token";
constexpr std::string_view kRefreshPath = "/sensors/v1/auth/token/refresh";

// application/x-www-form-urlencoded serialisation of one name or value.
void append_form_encoded(std::string& out, std::string_view text) {
  // Letters, digits and "*-._" pass unchanged, a space becomes '+', and every other byte becomes
  // '%' with two uppercase hex digits, each byte of a multi-byte UTF-8 character separately; "a/b
  // c" gives "a%2Fb+c".
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    // Casting to unsigned char keeps bytes above 0x7F non-negative, so b >> 4 and b & 0x0F always
    // index kHex within 0..15.
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '*' ||
        b == '-' || b == '.' || b == '_') {
      out += c;
    } else if (b == ' ') {
      out += '+';
    } else {
      out += '%';
      // High nibble first: '/' is 0x2F, giving '2' then 'F'.
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
}

template <class Record, class Reader>
rt::Task<ApiResult<Record>> send_and_parse(BackendAccess backend, HttpRequest request,
                                           std::string_view context, Reader read) {
  // A transport error is reported before anything about the response is looked at, and it keeps
  // only the error's text.
  auto result = co_await backend.client->send(std::move(request));
  if (!result)
    co_return std::unexpected(ApiError{ApiError::Network{std::move(result.error().text)}});
  // A non-success status wins over the body: the error carries "{context} failed" and the status
  // even when the body would have parsed.
  if (!http_status_is_success(result->status))
    co_return std::unexpected(
        ApiError{ApiError::Status{fmt::format("{} failed", context), result->status}});
  if (!result->body)
    co_return std::unexpected(ApiError{ApiError::Parse{std::move(result->body.error().text)}});
  // The reader returns nullopt when the body does not decode as Record; that case gets a fixed
  // parse message, unlike a body-read failure, which keeps its own text.
  std::optional<Record> record = read(*result->body);
  if (!record) co_return std::unexpected(ApiError{ApiError::Parse{"error decoding response body"}});
  co_return std::move(*record);
}

HttpRequest post_json(const BackendAccess& backend, std::string_view path, std::string body) {
  HttpRequest request;
  request.method = HttpRequest::Method::Post;
  // Origin and path are joined as given, with no slash added or removed between them.
  request.url = fmt::format("{}{}", backend.origin, path);
  request.json_body = std::move(body);
  return request;
}

}  // namespace

std::string api_error_to_string(ApiError error) {
  struct Visitor {
    std::string operator()(ApiError::Network& e) const {
      return fmt::format("Failed to reach backend: {}", e.text);
    }
    std::string operator()(ApiError::Status& e) const {
      return fmt::format("{} ({})", e.message, http_status_text(e.status));
    }
    std::string operator()(ApiError::Parse& e) const {
      return fmt::format("Failed to parse backend response: {}", e.text);
    }
  };
  // The error is taken by value, so it is an lvalue the visitor's non-const overloads can bind to.
  return std::visit(Visitor{}, error.value);
}

std::string authorize_url(std::string_view origin, std::string_view code_challenge,
                          std::string_view provider, std::string_view device_id) {
  // Only the three query values are form-encoded; the origin and the path are inserted verbatim.
  std::string url = fmt::format("{}{}?codeChallenge=", origin, kAuthorizePath);
  append_form_encoded(url, code_challenge);
  url += "&provider=";
  append_form_encoded(url, provider);
  url += "&deviceId=";
  append_form_encoded(url, device_id);
  return url;
}

rt::Task<ApiResult<AuthorizeResponse>> request_authorization(BackendAccess backend,
                                                             std::string code_challenge,
                                                             std::string provider,
                                                             std::string device_id) {
  HttpRequest request;
  // No method is set here, so the request keeps HttpRequest's default; a failure status reads
  // "Authorize request failed".
  request.url = authorize_url(backend.origin, code_challenge, provider, device_id);
  co_return co_await send_and_parse<AuthorizeResponse>(
      backend, std::move(request), "Authorize request", read_authorize_response);
}

rt::Task<ApiResult<ExchangeCodeResponse>> exchange_code(BackendAccess backend, std::string code,
                                                        std::string device_id,
                                                        std::string code_verifier) {
  // A JSON object of three string fields; a failure status reads "Token exchange failed".
  auto body = json_string_object(
      {{"code", code}, {"deviceId", device_id}, {"codeVerifier", code_verifier}});
  co_return co_await send_and_parse<ExchangeCodeResponse>(
      backend, post_json(backend, kTokenPath, std::move(body)), "Token exchange",
      read_exchange_code_response);
}

rt::Task<ApiResult<TokenResponse>> refresh_access_token(BackendAccess backend,
                                                        std::string refresh_token,
                                                        std::string device_id) {
  // Sends the refresh token and device id only; a failure status reads "Token refresh failed".
  auto body = json_string_object({{"refreshToken", refresh_token}, {"deviceId", device_id}});
  co_return co_await send_and_parse<TokenResponse>(
      backend, post_json(backend, kRefreshPath, std::move(body)), "Token refresh",
      read_token_response);
}

}  // namespace quillora
