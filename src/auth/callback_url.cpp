#include "auth/callback_url.hpp"

#include <fmt/format.h>

#include "common/curl_handles.hpp"
#include "common/utf8.hpp"

namespace quillora {

namespace {

constexpr std::string_view kScheme = "quillora-desktop";
constexpr std::string_view kHost = "auth";
constexpr std::string_view kPath = "/callback";

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  CurlStringPtr owned(raw);
  return std::string(raw);
}

std::string percent_decode(std::string_view text) {
  int length = 0;
  CurlStringPtr decoded(
      curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length));
  if (!decoded) return std::string(text);
  return std::string(decoded.get(), static_cast<std::size_t>(length));
}

std::string decode_form_component(std::string_view text) {
  std::string plus_as_space(text);
  for (char& c : plus_as_space)
    if (c == '+') c = ' ';
  return utf8_lossy(percent_decode(plus_as_space));
}

const std::string* first_value(const std::vector<std::pair<std::string, std::string>>& pairs,
                               std::string_view name) {
  for (const auto& [key, value] : pairs)
    if (key == name) return &value;
  return nullptr;
}

// The URL standard's preparation of its input: surrounding C0 controls and spaces dropped,
// tabs and line breaks removed wherever they are.
std::string url_input(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

}  // namespace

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
  CurlUrlPtr url(curl_url());
  if (!url) return std::unexpected(std::string("Invalid deep-link URL: out of memory"));
  const std::string owned = url_input(text);
  if (owned.find('\0') != std::string::npos)
    return std::unexpected(std::string("Invalid deep-link URL: ") +
                           curl_url_strerror(CURLUE_MALFORMED_INPUT));
  const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(),
                                    CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE);
  if (rc != CURLUE_OK)
    return std::unexpected(fmt::format("Invalid deep-link URL: {}", curl_url_strerror(rc)));

  const auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  const auto host = url_part(url.get(), CURLUPART_HOST);
  const auto path = url_part(url.get(), CURLUPART_PATH);
  if (scheme != kScheme || host != kHost || path != kPath) return std::optional<std::string>();

  const auto pairs = decode_form(url_part(url.get(), CURLUPART_QUERY).value_or(""));
  if (const std::string* error = first_value(pairs, "error")) {
    const std::string* description = first_value(pairs, "error_description");
    return std::unexpected(fmt::format("Auth failed: {}", description ? *description : *error));
  }
  if (const std::string* code = first_value(pairs, "code"))
    return std::optional<std::string>(*code);
  return std::unexpected(std::string("Missing 'code' parameter in auth callback URL"));
}

}  // namespace quillora
