#pragma once
// The sign-in reminder shown to a user who starts signed out, cleared at the first sign-in.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app_shell/app_handle.hpp"
#include "auth/auth_state.hpp"
#include "platform/notifier.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"

namespace quillora {

inline constexpr const char* kLoginPromptAppId = "com.quillora.client";

DesktopNotification login_prompt_notification();
// Main thread; returns at once. A failure is one line on standard error when the service answers.
void show_login_prompt(DesktopNotifier& notifier);
// Main thread; returns at once. Closes the reminder and every other notification the program
// showed, those of the shell's notification facility included; `done` gets the first failure
// once both have answered.
void clear_login_prompt_toasts(const AppHandle& app, DesktopNotifier& notifier,
                               std::function<void(const Status&)> done);
// At the first sign-in, queues the clearing for the main thread and ends.
rt::Task<void> login_prompt_task(AppHandle app, std::shared_ptr<DesktopNotifier> notifier,
                                 rt::WatchReceiver<AuthState> auth);
void spawn_login_prompt_task(AppHandle app, std::shared_ptr<DesktopNotifier> notifier,
                             rt::WatchReceiver<AuthState> auth);

}  // namespace quillora
