#pragma once
// Serves the packaged pages to the web view on a custom URL scheme, from the asset table only.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "package/assets.hpp"

namespace quillora::shell {

inline constexpr std::string_view kPageScheme = "quillora";
inline constexpr std::string_view kPageHost = "localhost";

// "quillora://localhost/" followed by `page` without its leading "/".
[[nodiscard]] std::string page_url(std::string_view page);
// Whether `uri` is one of the packaged pages (the only pages that reach the bridge).
[[nodiscard]] bool is_local_page(const char* uri);

// Registers the scheme on `context` (secure, CORS-enabled). `assets` must outlive the context.
void register_page_server(WebKitWebContext* context, const AssetTable& assets);

}  // namespace quillora::shell
