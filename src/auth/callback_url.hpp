#pragma once
// Reading the sign-in callback URL "quillora-desktop://auth/callback?code=...".

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillora {

// The authorization code of a callback URL; none when the URL is not a sign-in callback;
// an error text ("Invalid deep-link URL: ..", "Auth failed: ..", "Missing 'code' ..").
std::expected<std::optional<std::string>, std::string> parse_auth_callback(std::string_view url);

// application/x-www-form-urlencoded pairs, decoded; invalid UTF-8 becomes U+FFFD.
std::vector<std::pair<std::string, std::string>> decode_form(std::string_view query);

}  // namespace quillora
