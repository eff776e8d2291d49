#pragma once
// Status lines as the backend's error texts show them: "503 Service Unavailable".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// The reason phrase of a registered status code, or none.
std::optional<std::string_view> http_reason_phrase(std::uint16_t code);

// The three-digit code, a space and the reason phrase, or "<unknown status code>".
std::string http_status_text(std::uint16_t code);

// 200 to 299 inclusive.
constexpr bool http_status_is_success(std::uint16_t code) { return code >= 200 && code <= 299; }

}  // namespace quillora
