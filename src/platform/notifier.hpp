#pragma once
// Desktop notifications: the shell's notification facility and the program's own sign-in
// reminder both show theirs through one of these, and keep what they showed to close it later.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillora {

struct NotificationAction {
  std::string id;
  std::string label;
};

struct DesktopNotification {
  std::string app_name;  // the sender, as the server shows it
  std::string app_id;    // desktop entry id; clear() closes by it
  std::string title;
  std::string body;
  std::string icon;       // icon name or file; empty: none
  bool reminder = false;  // stays until the user dismisses it
  std::vector<NotificationAction> actions;
};

using NotifierResult = std::expected<void, std::string>;
// Called with the service's answer. Never called for a service that does not answer, nor
// once the notifier is gone.
using NotifierDone = std::function<void(const NotifierResult&)>;

// Every call returns at once; nothing waits for the service. Used on the GTK main thread, where
// the answers arrive too.
class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;
  virtual void show(const DesktopNotification& notification, NotifierDone done) = 0;
  // Closes every notification shown here under `app_id` that the server has not closed yet,
  // also one whose show is still unanswered (once its answer comes). `done`: the first
  // failure, once every close has been answered.
  virtual void clear(const std::string& app_id, NotifierDone done) = 0;
};

// The desktop's notification service (org.freedesktop.Notifications on the session bus).
std::shared_ptr<DesktopNotifier> make_desktop_notifier();

}  // namespace quillora
