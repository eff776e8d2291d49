/*
 * Shows desktop notifications through libnotify and holds a reference to each shown one until it
 * closes, so close_all can still reach every open one. show connects the closed signal to forget,
 * which drops the entry. close_all and the destructor disconnect that signal before letting go, so
 * no callback reaches a list that no longer holds the entry or a Notifier that is gone.
 */
#include "shell/notifier.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace quillora::shell {

Notifier::Notifier(const std::string& app_name) : libnotify_(app_name) {}

Notifier::~Notifier() {
  // Released before libnotify may be taken down, which would otherwise close a live one.
  for (auto& n : open_) g_signal_handlers_disconnect_by_data(n.get(), this);
  open_.clear();
}

Status Notifier::show(const std::string& title, const std::string& body, const std::string& icon) {
  GObjectPtr<NotifyNotification> n(notify_notification_new(
      title.c_str(), body.empty() ? nullptr : body.c_str(), icon.empty() ? nullptr : icon.c_str()));
  GError* raw = nullptr;
  if (!notify_notification_show(n.get(), &raw)) {
    GErrorPtr error(raw);
    return std::unexpected(fmt::format("cannot show the notification: {}", error_text(raw)));
  }
  g_signal_connect(n.get(), "closed", G_CALLBACK(on_closed), this);
  open_.push_back(std::move(n));
  return {};
}

Status Notifier::close_all() {
  // The list is emptied first, and every notification is tried even after a failure; only the
  // first failure's text is returned.
  auto taken = std::exchange(open_, {});
  std::string failure;
  for (auto& n : taken) {
    g_signal_handlers_disconnect_by_data(n.get(), this);
    GError* raw = nullptr;
    if (!notify_notification_close(n.get(), &raw)) {
      GErrorPtr error(raw);
      if (failure.empty())
        failure = fmt::format("cannot close the notification: {}", error_text(raw));
    }
  }
  if (!failure.empty()) return std::unexpected(failure);
  return {};
}

void Notifier::on_closed(NotifyNotification* notification, gpointer self) {
  static_cast<Notifier*>(self)->forget(notification);
}

void Notifier::forget(NotifyNotification* notification) {
  auto it = std::ranges::find_if(open_, [&](const auto& n) { return n.get() == notification; });
  if (it == open_.end()) return;
  g_signal_handlers_disconnect_by_data(notification, this);
  // Released from an idle call: the object is still in the middle of emitting its signal.
  g_idle_add_once([](gpointer n) { g_object_unref(n); }, it->release());
  // The entry left behind after release is empty, so erasing it unrefs nothing.
  open_.erase(it);
}

}  // namespace quillora::shell
