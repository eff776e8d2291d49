#pragma once
// The URL-safe base64 alphabet of RFC 4648 section 5, without "=" fill.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

std::string base64url_encode(std::span<const std::uint8_t> bytes);

// Fails on any character outside the alphabet ("=" included), on a length of 4n+1 and on
// spare low bits of the last character that are not zero.
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

}  // namespace quillora
