#pragma once
// Serves the packaged pages to the web view on a custom URL scheme, from the asset table only.

#include <string>
#include <string_view>

#include "package/assets.hpp"
#include "shell/web_views.hpp"

namespace quillora::shell {

inline constexpr std::string_view kPageScheme = "quillora";
inline constexpr std::string_view kPageHost = "localhost";

// "quillora://localhost/" followed by `page` without its leading "/".
[[nodiscard]] std::string page_url(std::string_view page);
// Whether `uri` is one of the packaged pages (the only pages that reach the bridge).
[[nodiscard]] bool is_local_page(const char* uri);

// The answer to the web view's request for `uri` on the page scheme.
[[nodiscard]] PageAnswer serve_page(const AssetTable& assets, const char* uri);

}  // namespace quillora::shell
