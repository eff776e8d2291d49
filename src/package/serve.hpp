#pragma once
// The local page server: turns a request of the web view into a table entry and a content type.
// Any path that is not in the table is answered with the entry page, so the single-page
// application owns every route.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "package/assets.hpp"

namespace quillora {

struct ServedAsset {
  int status = 200;  // 200, or 500 when the entry page itself is missing or damaged
  std::string content_type;
  std::vector<std::uint8_t> body;
};

// `request_path_and_query`: the request URL's path, possibly followed by "?query" and/or
// "#fragment", as the web view asked for it (still percent-encoded).
[[nodiscard]] ServedAsset serve_asset(const AssetTable& table,
                                      std::string_view request_path_and_query);

// Pieces of the algorithm, exposed for their own tests.
// Percent-decodes (malformed escapes stay as written) and replaces invalid UTF-8 by U+FFFD.
[[nodiscard]] std::string percent_decode_lossy(std::string_view text);
// "/" followed by the non-empty parts of `path` ("/" and "\" separate; "." parts dropped).
[[nodiscard]] std::string asset_key(std::string_view path);
// Content type from the bytes' signature, else from the requested path's extension.
[[nodiscard]] std::string content_type_for(std::string_view requested_path,
                                           const std::vector<std::uint8_t>& bytes);

}  // namespace quillora
