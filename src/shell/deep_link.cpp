#include "shell/deep_link.hpp"

#include <algorithm>

#include "shell/gobject_ptr.hpp"

namespace quillora::shell {

std::optional<std::string> parse_deep_link(const std::string& text,
                                           const std::vector<std::string>& schemes) {
  // Encoded form: the URL keeps its escapes exactly as written.
  GUriPtr uri(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!uri) return std::nullopt;
  const std::string scheme = g_uri_get_scheme(uri.get());  // GUri gives it in lower case
  if (std::ranges::find(schemes, scheme) == schemes.end()) return std::nullopt;
  GCharPtr serialized(g_uri_to_string(uri.get()));
  return std::string(serialized.get());
}

std::optional<std::string> DeepLinkReceiver::offer(const std::vector<std::string>& args) {
  if (args.size() != 2) return std::nullopt;
  auto url = parse_deep_link(args[1], schemes_);
  if (!url) return std::nullopt;
  std::lock_guard lock(mutex_);
  current_ = url;
  return url;
}

std::optional<std::string> DeepLinkReceiver::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

}  // namespace quillora::shell
