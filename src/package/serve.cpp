/*
 * Answers a web view request from the asset table. serve_asset trims the query, the fragment and
 * one trailing slash, percent-decodes the rest and drops its first character. It then tries the
 * path, path.html, path/index.html and finally index.html, each normalised by asset_key. The first
 * hit is returned, with HTML bodies passed through lossy UTF-8 and a content type taken from the
 * bytes' signature or else from the requested path's extension.
 */
#include "package/serve.hpp"

#include <array>
#include <utility>

#include "common/utf8.hpp"

namespace quillora {
namespace {

constexpr std::string_view kEntryPage = "index.html";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Drops the first code point of valid UTF-8 text.
std::string_view drop_first(std::string_view text) {
  // Advances past continuation bytes (10xxxxxx) so a multi-byte first character is removed whole.
  std::size_t n = 1;
  while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
  return text.substr(n);
}

struct TypeRow {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array<TypeRow, 11> kTypesByExtension{{
    {"html", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"less", "text/css"},
    {"sass", "text/css"},
    {"styl", "text/css"},
    {"svg", "image/svg+xml"},
    {"json", "application/json"},
    {"ico", "image/vnd.microsoft.icon"},
    {"bin", "application/octet-stream"},
}};

bool starts_with(const std::vector<std::uint8_t>& bytes, std::string_view prefix) {
  if (bytes.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (bytes[i] != static_cast<unsigned char>(prefix[i])) return false;
  }
  return true;
}

std::string_view type_by_signature(const std::vector<std::uint8_t>& bytes) {
  using namespace std::string_view_literals;
  if (starts_with(bytes, "\x89PNG\r\n\x1A\n"sv)) return "image/png";
  if (starts_with(bytes, "wOFF"sv) || starts_with(bytes, "wOF2"sv)) return "application/font-woff";
  if (starts_with(bytes, "\x00\x01\x00\x00\x00"sv) || starts_with(bytes, "OTTO"sv)) {
    return "application/font-sfnt";
  }
  return {};
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two hex digits after the percent sign; otherwise the percent sign is copied
    // as is. a%2Fb becomes a/b, while %zz stays %zz.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return utf8_lossy(bytes);
}

std::string asset_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  // The <= lets the last part, after the final separator, be visited. a//b/./c gives /a/b/c, and a
  // path with no parts gives /.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    start = end + 1;
  }
  return key.empty() ? std::string("/") : key;
}

std::string content_type_for(std::string_view requested_path,
                             const std::vector<std::uint8_t>& bytes) {
  // Paths ending in .svg skip the signature check and are typed by their extension.
  if (!requested_path.ends_with(".svg")) {
    if (auto type = type_by_signature(bytes); !type.empty()) return std::string(type);
  }
  const auto dot = requested_path.rfind('.');
  // Without a dot the whole path is compared as the extension, which for a path like docs finds no
  // row and falls through to text/html.
  const std::string_view extension =
      dot == std::string_view::npos ? requested_path : requested_path.substr(dot + 1);
  for (const auto& row : kTypesByExtension) {
    if (row.extension == extension) {
      return std::string(row.type);
    }
  }
  return "text/html";
}

ServedAsset serve_asset(const AssetTable& table, std::string_view request_path_and_query) {
  std::string_view raw =
      request_path_and_query.substr(0, request_path_and_query.find_first_of("?#"));
  if (raw.ends_with('/')) raw.remove_suffix(1);
  const std::string decoded = percent_decode_lossy(raw);
  // An empty path (a request of / or an empty one) selects index.html. Otherwise the leading
  // character, normally the /, is dropped.
  const std::string path =
      decoded.empty() ? std::string(kEntryPage) : std::string(drop_first(decoded));

  // For /docs/ the candidates are docs, docs.html, docs/index.html and index.html. The content
  // type is always computed from path, not from whichever candidate was found.
  const std::array<std::string, 4> candidates{path, path + ".html", path + "/index.html",
                                              std::string(kEntryPage)};
  for (const auto& candidate : candidates) {
    const std::string key = asset_key(candidate);
    auto bytes = table.get(key);
    if (!bytes) continue;
    ServedAsset served;
    if (key.ends_with(".html")) {
      const std::string text =
          utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      bytes->assign(text.begin(), text.end());
    }
    served.content_type = content_type_for(path, *bytes);
    served.body = std::move(*bytes);
    return served;
  }
  // Reached only if not even index.html is in the table.
  return ServedAsset{500, "text/plain", {}};
}

}  // namespace quillora
