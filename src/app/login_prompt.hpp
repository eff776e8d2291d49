#pragma once
// The sign-in reminder shown to a user who starts signed out, cleared at the first sign-in.

#include <expected>
#include <memory>
#include <string>

#include "auth/token_provider.hpp"
#include "platform/notifier.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"

namespace quillora {

inline constexpr const char* kLoginPromptAppId = "com.quillora.client";

DesktopNotification login_prompt_notification();
void show_login_prompt(DesktopNotifier& notifier);
std::expected<void, std::string> clear_login_prompt_toasts(DesktopNotifier& notifier);
rt::Task<void> login_prompt_task(std::shared_ptr<DesktopNotifier> notifier,
                                 rt::WatchReceiver<AuthState> auth);
void spawn_login_prompt_task(std::shared_ptr<DesktopNotifier> notifier,
                             rt::WatchReceiver<AuthState> auth);

}  // namespace quillora
