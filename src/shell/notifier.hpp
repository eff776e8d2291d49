#pragma once
// Desktop notifications through libnotify (org.freedesktop.Notifications).

#include <string>

#include "shell/app_handle.hpp"

namespace quillora::shell {

class Notifier {
 public:
  explicit Notifier(const std::string& app_name);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  Status show(const std::string& title, const std::string& body, const std::string& icon);
};

}  // namespace quillora::shell
