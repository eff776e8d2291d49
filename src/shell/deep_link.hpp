#pragma once
// The deep-link receiver: takes a command line for a deep link when it is the program path and
// one URL of a configured scheme, and remembers the last one.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillora::shell {

inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";

class DeepLinkReceiver {
 public:
  explicit DeepLinkReceiver(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

  // The URL to announce, when `args` is a deep link; it becomes the current URL.
  std::optional<std::string> offer(const std::vector<std::string>& args);
  [[nodiscard]] std::optional<std::string> current() const;

 private:
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::optional<std::string> current_;
};

// The URL text when `text` parses as an absolute URL whose scheme is one of `schemes`.
[[nodiscard]] std::optional<std::string> parse_deep_link(const std::string& text,
                                                         const std::vector<std::string>& schemes);

}  // namespace quillora::shell
