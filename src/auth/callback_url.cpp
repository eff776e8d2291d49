/*
 * Turns a deep-link URL into the sign-in authorization code. parse_auth_callback parses the URL
 * and, when its scheme, host or path differ, returns an empty optional because the URL is not a
 * callback. Otherwise it decodes the query with decode_form and takes the first "error" or "code"
 * value.
 */
#include "auth/callback_url.hpp"

#include <fmt/format.h>

#include "common/url.hpp"
#include "common/utf8.hpp"

namespace quillora {

namespace {

constexpr std::string_view kScheme = "quillora-desktop";
constexpr std::string_view kHost = "auth";
constexpr std::string_view kPath = "/callback";

// The '+' to space step runs before percent decoding, so an encoded plus stays a plus: "a+b%2Bc"
// becomes "a b+c".
std::string decode_form_component(std::string_view text) {
  std::string plus_as_space(text);
  for (char& c : plus_as_space)
    if (c == '+') c = ' ';
  return utf8_lossy(percent_decode(plus_as_space));
}

// When a name repeats, the first pair wins. The pointer points into `pairs` and is valid only
// while `pairs` lives.
const std::string* first_value(const std::vector<std::pair<std::string, std::string>>& pairs,
                               std::string_view name) {
  for (const auto& [key, value] : pairs)
    if (key == name) return &value;
  return nullptr;
}

}  // namespace

// Empty pieces are skipped, as in "a=1&&b=2". A piece without '=' gets an empty value ("flag"
// gives ("flag", "")), and only the first '=' splits ("a=b=c" gives ("a", "b=c")).
std::vector<std::pair<std::string, std::string>> decode_form(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    pairs.emplace_back(decode_form_component(name), decode_form_component(value));
  }
  return pairs;
}

std::expected<std::optional<std::string>, std::string> parse_auth_callback(std::string_view text) {
  const auto url = parse_url(text);
  if (!url) return std::unexpected(fmt::format("Invalid deep-link URL: {}", url.error()));
  // A non-special scheme keeps its host as written: "AUTH" or "au%74h" is not "auth".
  if (url->scheme != kScheme || url->host != kHost || url->pathname() != kPath)
    return std::optional<std::string>();

  const auto pairs = decode_form(url->query.value_or(""));
  // An error takes precedence over a code: "code=x&error=denied" fails with "Auth failed: denied",
  // and error_description is used as the text when it is present.
  if (const std::string* error = first_value(pairs, "error")) {
    const std::string* description = first_value(pairs, "error_description");
    return std::unexpected(fmt::format("Auth failed: {}", description ? *description : *error));
  }
  if (const std::string* code = first_value(pairs, "code"))
    return std::optional<std::string>(*code);
  return std::unexpected(std::string("Missing 'code' parameter in auth callback URL"));
}

}  // namespace quillora
