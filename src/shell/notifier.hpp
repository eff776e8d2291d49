#pragma once
// Desktop notifications through libnotify (org.freedesktop.Notifications). Main thread only:
// every libnotify object is created, used and released there.

#include <libnotify/notify.h>

#include <memory>
#include <string>
#include <vector>

#include "gnome/glib_ptr.hpp"
#include "gnome/libnotify_use.hpp"
#include "handle/app_handle.hpp"

namespace quillora::shell {

class Notifier {
 public:
  explicit Notifier(const std::string& app_name);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  Status show(const std::string& title, const std::string& body, const std::string& icon);
  // Closes every notification shown here that the server has not closed yet.
  Status close_all();

 private:
  static void on_closed(NotifyNotification* notification, gpointer self);
  void forget(NotifyNotification* notification);

  gnome::LibnotifyUse libnotify_;  // released last

  // Kept until the server reports them closed, so that they can still be closed from here.
  std::vector<GObjectPtr<NotifyNotification>> open_;
};

}  // namespace quillora::shell
