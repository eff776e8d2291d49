#include "shell/page_server.hpp"

#include <fmt/format.h>

#include <vector>

#include "package/serve.hpp"
#include "shell/gobject_ptr.hpp"

namespace quillora::shell {

namespace {

// The request's path and query as the web view sent them, still percent-encoded.
std::string request_path_and_query(const char* uri) {
  constexpr auto kFlags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED);
  GUriPtr parsed(g_uri_parse(uri, kFlags, nullptr));
  if (!parsed) return "/";
  std::string out = g_uri_get_path(parsed.get());
  if (const char* query = g_uri_get_query(parsed.get())) out += fmt::format("?{}", query);
  return out;
}

void free_body(gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }

void answer(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<const AssetTable*>(data);
  ServedAsset served =
      serve_asset(assets, request_path_and_query(webkit_uri_scheme_request_get_uri(request)));
  auto* body = new std::vector<std::uint8_t>(std::move(served.body));
  const auto length = static_cast<gint64>(body->size());
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), free_body, body);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(served.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), served.content_type.c_str());
  // The page's fetch() sees only the header list, so the type goes there as well (no other
  // header: in particular no Content-Security-Policy).
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", served.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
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
  return g_uri_get_scheme(parsed.get()) == kPageScheme && host && host == kPageHost;
}

void register_page_server(WebKitWebContext* context, const AssetTable& assets) {
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer,
                                         const_cast<AssetTable*>(&assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace quillora::shell
