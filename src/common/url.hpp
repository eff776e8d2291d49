#pragma once
// The WHATWG basic URL parser for absolute URLs (no base URL), with the getters that the
// callers read. Hosts of special schemes that would need IDNA are refused (kUrlNeedsIdna).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

struct Url {
  std::string scheme;  // lower case, without ':'
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialized: domain, dotted IPv4, [IPv6], opaque or empty
  std::optional<std::uint16_t> port;
  std::vector<std::string> path;           // segments, unless the path is opaque
  std::optional<std::string> opaque_path;  // "mailto:x" style URLs
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  [[nodiscard]] std::string href() const;
  [[nodiscard]] std::string protocol() const { return scheme + ":"; }
  [[nodiscard]] std::string hostname() const { return host.value_or(""); }
  [[nodiscard]] std::string pathname() const;
  [[nodiscard]] std::string search() const;
};

// The failure text for a special-scheme host with non-ASCII or "xn--" labels.
inline constexpr std::string_view kUrlNeedsIdna = "host needs IDNA, which is not supported";

// Invalid UTF-8 in `input` reads as U+FFFD, as a browser decodes it.
std::expected<Url, std::string> parse_url(std::string_view input);

// "%" followed by two hex digits becomes that byte; every other byte stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace quillora
