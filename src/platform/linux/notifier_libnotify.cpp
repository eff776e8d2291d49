#include <libnotify/notify.h>

#include <map>
#include <optional>

#include "gnome/glib_ptr.hpp"
#include "gnome/libnotify_use.hpp"
#include "platform/notifier.hpp"

namespace quillora {
namespace {

using NotificationPtr = GObjectPtr<NotifyNotification>;

void ignore_action(NotifyNotification*, char*, gpointer) {}

class LibnotifyNotifier final : public DesktopNotifier {
 public:
  std::expected<void, std::string> show(const DesktopNotification& n) override {
    if (!libnotify_) libnotify_.emplace(n.app_id);
    if (!libnotify_->ok()) {
      libnotify_.reset();
      return std::unexpected(std::string("the notification service could not be initialised"));
    }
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
      GErrorPtr error(raw);
      return std::unexpected(std::string(error_text(raw)));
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
        GErrorPtr error(raw);
        if (failure.empty()) failure = error_text(raw);
      }
    }
    if (!failure.empty()) return std::unexpected(failure);
    return {};
  }

 private:
  std::optional<gnome::LibnotifyUse> libnotify_;  // released last
  std::multimap<std::string, NotificationPtr> shown_;
};

}  // namespace

std::shared_ptr<DesktopNotifier> make_desktop_notifier() {
  return std::make_shared<LibnotifyNotifier>();
}

}  // namespace quillora
