#pragma once
// Strict readers of the backend's answers: one JSON object with optional white space around
// it, the record's key at most once and of its type, other keys skipped.

#include <cstdint>
#include <optional>
#include <string_view>

#include "wire/records.hpp"

namespace quillora {

std::optional<AuthorizeResponse> read_authorize_response(std::string_view body);
std::optional<ExchangeCodeResponse> read_exchange_code_response(std::string_view body);
std::optional<TokenResponse> read_token_response(std::string_view body);
std::optional<ActivityResponse> read_activity_response(std::string_view body);
// The "exp" claim of a JWT payload: an integer in the signed 64-bit range.
std::optional<std::int64_t> read_exp_claim(std::string_view payload);

}  // namespace quillora
