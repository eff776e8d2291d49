#pragma once
// The tray icon "main-tray": icon, tooltip and menu follow the sign-in state.

#include <atomic>
#include <expected>
#include <memory>
#include <string>

#include "app_shell/app_handle.hpp"
#include "auth/auth_state.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"

namespace quillora {

class TokenProvider;

inline constexpr const char* kTrayId = "main-tray";

std::expected<Menu, std::string> build_tray_menu(const AppHandle& app, bool sensors_running,
                                                 bool signed_in);
std::string tray_tooltip(bool signed_in);
void on_tray_menu_event(const AppHandle& app, const std::string& item_id);

// Rebuilds the menu and replaces icon and tooltip on every change of the sign-in state.
rt::Task<void> tray_menu_task(AppHandle app, rt::WatchReceiver<AuthState> auth,
                              bool sensors_running, Image signed_in_tray_icon,
                              Image signed_out_tray_icon);

// The tray, shown once, in the sign-in state known when it is made, and following it from
// there. Main thread.
class StartTray {
 public:
  StartTray(AppHandle app, std::shared_ptr<TokenProvider> provider, bool sensors_running,
            Image signed_in_icon, Image signed_out_icon);
  // The first call makes the tray; a failure to make it ends the program.
  void show();
  // Whether show() has run; any thread.
  [[nodiscard]] bool shown() const { return shown_.load(); }

 private:
  std::expected<void, std::string> create();

  AppHandle app_;
  std::shared_ptr<TokenProvider> provider_;
  bool sensors_running_;
  Image signed_in_icon_, signed_out_icon_;
  std::atomic<bool> shown_{false};
};

// Shows the tray once the keyring has had its grace period to answer, if nothing showed it
// before: a keyring that has not answered then leaves the tray in the signed-out state, which
// follows the answer when it comes.
rt::Task<void> show_tray_after_grace(AppHandle app, std::shared_ptr<StartTray> tray);

}  // namespace quillora
