#include "app/login_prompt.hpp"

#include <cstdio>

namespace quillora {

DesktopNotification login_prompt_notification() {
  return DesktopNotification{kLoginPromptAppId,
                             "Pending to log in",
                             "Click this notification to open the application.",
                             /*reminder=*/true,
                             {NotificationAction{"dismiss", "Dismiss"}}};
}

void show_login_prompt(DesktopNotifier& notifier) {
  if (auto shown = notifier.show(login_prompt_notification()); !shown)
    std::fprintf(stderr, "Login-prompt notification failed: %s\n", shown.error().c_str());
}

std::expected<void, std::string> clear_login_prompt_toasts(const AppHandle& app,
                                                           DesktopNotifier& notifier) {
  auto own = notifier.clear(kLoginPromptAppId);
  auto shell = app.close_notifications();  // tried even when the first failed
  if (!own) return own;
  return shell;
}

rt::Task<void> login_prompt_task(AppHandle app, std::shared_ptr<DesktopNotifier> notifier,
                                 rt::WatchReceiver<AuthState> auth) {
  for (;;) {
    const bool changed = co_await auth.changed();  // g++ 12 mis-compiles co_await in a loop condition
    if (!changed) co_return;
    if (!auth.borrow_and_update().signed_in) continue;
    // libnotify's objects belong to the main thread.
    app.run_on_main_thread([app, notifier] {
      if (auto cleared = clear_login_prompt_toasts(app, *notifier); !cleared)
        std::fprintf(stderr, "Failed to clear login-prompt toast: %s\n", cleared.error().c_str());
    });
    co_return;
  }
}

void spawn_login_prompt_task(AppHandle app, std::shared_ptr<DesktopNotifier> notifier,
                             rt::WatchReceiver<AuthState> auth) {
  auth.mark_seen();
  rt::spawn(login_prompt_task(std::move(app), std::move(notifier), std::move(auth)));
}

}  // namespace quillora
