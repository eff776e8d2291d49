#pragma once
// What the URL parser's parts share: the percent-encode sets, ASCII helpers and the host parser.
// Inside the URL parser only; callers use common/url.hpp.

#include <expected>
#include <string>
#include <string_view>

namespace quillora::url_detail {

// What reading past the end of the input gives.
inline constexpr int kEof = -1;

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Appends `c`, percent-encoded when it is in `set`.
void percent_encode(std::string& out, unsigned char c, EncodeSet set);
std::string percent_encode(std::string_view text, EncodeSet set);

inline bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_hex(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// The host parser: "[...]" is an IPv6 address; a special scheme's host is a domain or an IPv4
// address; any other is an opaque host. The value is the serialized host.
std::expected<std::string, std::string> parse_host(std::string_view input, bool special);

}  // namespace quillora::url_detail
