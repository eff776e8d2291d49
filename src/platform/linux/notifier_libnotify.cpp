#include <libnotify/notify.h>

#include <map>

#include "platform/notifier.hpp"

namespace quillora {
namespace {

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using NotificationPtr = std::unique_ptr<NotifyNotification, GObjectUnref>;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

void ignore_action(NotifyNotification*, char*, gpointer) {}

class LibnotifyNotifier final : public DesktopNotifier {
 public:
  std::expected<void, std::string> show(const DesktopNotification& n) override {
    if (!notify_is_initted() && !notify_init(n.app_id.c_str()))
      return std::unexpected(std::string("the notification service could not be initialised"));
    NotificationPtr notification(notify_notification_new(n.title.c_str(), n.body.c_str(), nullptr));
    notify_notification_set_hint(notification.get(), "desktop-entry",
                                 g_variant_new_string(n.app_id.c_str()));
    if (n.reminder) {
      notify_notification_set_timeout(notification.get(), NOTIFY_EXPIRES_NEVER);
      notify_notification_set_hint(notification.get(), "resident", g_variant_new_boolean(TRUE));
    }
    for (const auto& action : n.actions)
      notify_notification_add_action(notification.get(), action.id.c_str(), action.label.c_str(),
                                     ignore_action, nullptr, nullptr);
    GError* raw = nullptr;
    if (!notify_notification_show(notification.get(), &raw)) {
      ErrorPtr error(raw);
      return std::unexpected(std::string(error ? error->message : "unknown error"));
    }
    shown_.emplace(n.app_id, std::move(notification));
    return {};
  }

  std::expected<void, std::string> clear(const std::string& app_id) override {
    std::multimap<std::string, NotificationPtr> taken;
    auto range = shown_.equal_range(app_id);
    for (auto it = range.first; it != range.second;) taken.insert(shown_.extract(it++));
    std::string failure;
    for (auto& [id, notification] : taken) {
      GError* raw = nullptr;
      if (!notify_notification_close(notification.get(), &raw)) {
        ErrorPtr error(raw);
        if (failure.empty()) failure = error ? error->message : "unknown error";
      }
    }
    if (!failure.empty()) return std::unexpected(failure);
    return {};
  }

 private:
  std::multimap<std::string, NotificationPtr> shown_;
};

}  // namespace

std::shared_ptr<DesktopNotifier> make_desktop_notifier() {
  return std::make_shared<LibnotifyNotifier>();
}

}  // namespace quillora
