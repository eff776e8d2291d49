/*
 * Builds, shows and clears the sign-in reminder, and runs the task that clears it at the first
 * sign-in. Clearing asks the notifier and the shell, and joins their callbacks through a shared
 * ClearingAnswers. That object calls `done` once both have answered. The task waits on auth
 * changes and, at the first signed-in value, queues the clearing on the main thread and ends.
 */
#include "app/login_prompt.hpp"

#include <cstdio>
#include <mutex>
#include <optional>

#include "package/config.hpp"

namespace quillora {
namespace {

// The two clearings' answers, told once both have come: the reminder's failure first.
struct ClearingAnswers {
  std::mutex mutex;
  std::optional<Status> own, shell;
  std::function<void(const Status&)> done;

  // Stores this side's result under the lock, and the later of the two answers picks what to tell.
  // `done` is taken out so it runs at most once, and it runs after the lock is released.
  void answer(bool is_own, const Status& result) {
    std::function<void(const Status&)> ready;
    Status told;
    {
      std::lock_guard lock(mutex);
      (is_own ? own : shell) = result;
      if (!own || !shell || !done) return;
      // Both failing tells the notifier's error; only the shell failing tells the shell's error;
      // both succeeding tells the shell's success.
      told = !*own ? *own : *shell;
      ready = std::exchange(done, nullptr);
    }
    ready(told);
  }
};

}  // namespace

DesktopNotification login_prompt_notification() {
  return DesktopNotification{std::string(kProductName),
                             kLoginPromptAppId,
                             "Pending to log in",
                             "Click this notification to open the application.",
                             "",
                             /*reminder=*/true,
                             {NotificationAction{"dismiss", "Dismiss"}}};
}

void show_login_prompt(DesktopNotifier& notifier) {
  notifier.show(login_prompt_notification(), [](const NotifierResult& shown) {
    if (!shown)
      std::fprintf(stderr, "Login-prompt notification failed: %s\n", shown.error().c_str());
  });
}

void clear_login_prompt_toasts(const AppHandle& app, DesktopNotifier& notifier,
                               std::function<void(const Status&)> done) {
  // Shared ownership keeps the joiner alive until the last of the two callbacks has run, whichever
  // answers first.
  auto answers = std::make_shared<ClearingAnswers>();
  answers->done = std::move(done);
  notifier.clear(kLoginPromptAppId,
                 [answers](const NotifierResult& result) { answers->answer(true, result); });
  // Asked even when the first fails.
  app.close_notifications([answers](const Status& result) { answers->answer(false, result); });
}

rt::Task<void> login_prompt_task(AppHandle app, std::shared_ptr<DesktopNotifier> notifier,
                                 rt::WatchReceiver<AuthState> auth) {
  for (;;) {
    const bool changed =
        co_await auth.changed();  // g++ 12 mis-compiles co_await in a loop condition
    // False from `changed` ends the task without clearing.
    if (!changed) co_return;
    // A change that is still signed out keeps the task waiting.
    if (!auth.borrow_and_update().signed_in) continue;
    // The notifier's calls are made, and answered, on the main thread.
    app.run_on_main_thread([app, notifier] {
      clear_login_prompt_toasts(app, *notifier, [](const Status& cleared) {
        if (!cleared)
          std::fprintf(stderr, "Failed to clear login-prompt toast: %s\n", cleared.error().c_str());
      });
    });
    co_return;
  }
}

void spawn_login_prompt_task(AppHandle app, std::shared_ptr<DesktopNotifier> notifier,
                             rt::WatchReceiver<AuthState> auth) {
  // Marking the current value seen first makes the task wait for a later change instead of acting
  // on the state already present.
  auth.mark_seen();
  rt::spawn(login_prompt_task(std::move(app), std::move(notifier), std::move(auth)));
}

}  // namespace quillora
