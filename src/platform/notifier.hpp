#pragma once
// Desktop notifications of the program itself (the sign-in reminder), outside the shell's
// notification facility.

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace quillora {

struct NotificationAction {
  std::string id;
  std::string label;
};

struct DesktopNotification {
  std::string app_id;  // desktop entry id the server groups notifications under
  std::string title;
  std::string body;
  bool reminder = false;  // stays until the user dismisses it
  std::vector<NotificationAction> actions;
};

// Main thread only: libnotify's objects are created, used and released there.
class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;
  virtual std::expected<void, std::string> show(const DesktopNotification& notification) = 0;
  // Closes every notification this program has shown under `app_id`.
  virtual std::expected<void, std::string> clear(const std::string& app_id) = 0;
};

// The desktop's notification service (org.freedesktop.Notifications).
std::shared_ptr<DesktopNotifier> make_desktop_notifier();

}  // namespace quillora
