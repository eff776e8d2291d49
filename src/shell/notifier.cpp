#include "shell/notifier.hpp"

#include <fmt/format.h>
#include <libnotify/notify.h>

#include "shell/gobject_ptr.hpp"

namespace quillora::shell {

Notifier::Notifier(const std::string& app_name) { notify_init(app_name.c_str()); }

Notifier::~Notifier() { notify_uninit(); }

Status Notifier::show(const std::string& title, const std::string& body, const std::string& icon) {
  GObjectPtr<NotifyNotification> n(notify_notification_new(
      title.c_str(), body.empty() ? nullptr : body.c_str(), icon.empty() ? nullptr : icon.c_str()));
  GError* raw = nullptr;
  if (!notify_notification_show(n.get(), &raw)) {
    GErrorPtr error(raw);
    return std::unexpected(fmt::format("cannot show the notification: {}", error_text(raw)));
  }
  return {};
}

}  // namespace quillora::shell
