#pragma once
// The tray icon "main-tray": icon, tooltip and menu follow the sign-in state.

#include <expected>
#include <string>

#include "auth/auth_state.hpp"
#include "handle/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"

namespace quillora {

inline constexpr const char* kTrayId = "main-tray";

std::expected<Menu, std::string> build_tray_menu(const AppHandle& app, bool sensors_running,
                                                 bool signed_in);
std::string tray_tooltip(bool signed_in);
void on_tray_menu_event(const AppHandle& app, const std::string& item_id);

// Rebuilds the menu and replaces icon and tooltip on every change of the sign-in state.
rt::Task<void> tray_menu_task(AppHandle app, rt::WatchReceiver<AuthState> auth,
                              bool sensors_running, Image signed_in_tray_icon,
                              Image signed_out_tray_icon);

}  // namespace quillora
