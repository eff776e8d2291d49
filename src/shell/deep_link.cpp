/*
 * Checks command lines for deep links: offer accepts only the program path plus one URL of a
 * configured scheme, stores it under the mutex, and current returns the latest accepted URL.
 */
#include "shell/deep_link.hpp"

#include <algorithm>

#include "common/url.hpp"

namespace quillora::shell {

std::optional<std::string> parse_deep_link(const std::string& text,
                                           const std::vector<std::string>& schemes) {
  const auto url = parse_url(text);
  if (!url || std::ranges::find(schemes, url->scheme) == schemes.end()) return std::nullopt;
  // The parsed URL's href is returned, rather than `text` itself.
  return url->href();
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
