/*
 * Builds URLs on the packaged-page scheme and recognises them. It answers web view requests by
 * passing the raw path and query to serve_asset and moving its status, type and body into a
 * PageAnswer.
 */
#include "shell/page_server.hpp"

#include <fmt/format.h>

#include "gnome/glib_ptr.hpp"
#include "package/serve.hpp"

namespace quillora::shell {

namespace {

// The request's path and query as the web view sent them, still percent-encoded.
std::string request_path_and_query(const char* uri) {
  // Percent escapes are kept as sent, so the asset server decodes them once. A URI that still
  // fails to parse is served as the root "/".
  constexpr auto kFlags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED);
  GUriPtr parsed(g_uri_parse(uri, kFlags, nullptr));
  if (!parsed) return "/";
  std::string out = g_uri_get_path(parsed.get());
  if (const char* query = g_uri_get_query(parsed.get())) out += fmt::format("?{}", query);
  return out;
}

}  // namespace

std::string page_url(std::string_view page) {
  while (page.starts_with('/')) page.remove_prefix(1);
  return fmt::format("{}://{}/{}", kPageScheme, kPageHost, page);
}

bool is_local_page(const char* uri) {
  if (!uri) return false;
  GUriPtr parsed(g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr));
  if (!parsed) return false;
  const char* host = g_uri_get_host(parsed.get());
  // The scheme and the host must both match exactly; a URI without a host gives a null host and
  // fails.
  return g_uri_get_scheme(parsed.get()) == kPageScheme && host && host == kPageHost;
}

PageAnswer serve_page(const AssetTable& assets, const char* uri) {
  ServedAsset served = serve_asset(assets, request_path_and_query(uri ? uri : "/"));
  return PageAnswer{static_cast<int>(served.status), std::move(served.content_type),
                    std::move(served.body)};
}

}  // namespace quillora::shell
