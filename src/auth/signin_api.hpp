/*
 * Declares the error type shared by the sign-in calls, an ApiResult alias pairing any record with
 * it, the three request tasks, and the authorize URL builder. Each task resolves to the decoded
 * record or to one ApiError.
 */
#pragma once
// The three unauthenticated sign-in calls and their error type.

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "common/http_client.hpp"
#include "runtime/task.hpp"
#include "wire/origin.hpp"
#include "wire/records.hpp"

namespace quillora {

// Network holds the transport's error text, Status the "{context} failed" message with the HTTP
// status, and Parse the text of a body or record decoding failure.
struct ApiError {
  struct Network {
    std::string text;
  };
  struct Status {
    std::string message;  // "{context} failed"
    // Zero only when default-constructed; send_and_parse always fills it from the response.
    std::uint16_t status = 0;
  };
  struct Parse {
    std::string text;
  };
  std::variant<Network, Status, Parse> value;
};

std::string api_error_to_string(ApiError error);

// Success is the decoded record; failure is one of ApiError's three alternatives.
template <class T>
using ApiResult = std::expected<T, ApiError>;

rt::Task<ApiResult<AuthorizeResponse>> request_authorization(BackendAccess backend,
                                                             std::string code_challenge,
                                                             std::string provider,
                                                             std::string device_id);
rt::Task<ApiResult<ExchangeCodeResponse>> exchange_code(BackendAccess backend, std::string code,
                                                        std::string device_id,
                                                        std::string code_verifier);
rt::Task<ApiResult<TokenResponse>> refresh_access_token(BackendAccess backend,
                                                        std::string refresh_token,
                                                        std::string device_id);

// The authorize URL with its query: origin, path, "?codeChallenge=..&provider=..&deviceId=..".
std::string authorize_url(std::string_view origin, std::string_view code_challenge,
                          std::string_view provider, std::string_view device_id);

}  // namespace quillora
