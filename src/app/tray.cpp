#include "app/tray.hpp"

#include <cstdio>
#include <fmt/format.h>

#include "app/main_window.hpp"

namespace quillora {
namespace {

constexpr const char* kProductName = "quillora Vumo";

MenuItem first_entry(bool sensors_running, bool signed_in) {
  if (!signed_in) return {"sign-in", fmt::format("Sign in to {}", kProductName), true, false};
  if (sensors_running) return {"status", fmt::format("\u25CF {} is running", kProductName), false, false};
  return {"status", "\u25CB Not running  \u2014  detection unavailable", false, false};
}

}  // namespace

std::expected<Menu, std::string> build_tray_menu(const AppHandle&, bool sensors_running,
                                                 bool signed_in) {
  Menu menu;
  menu.items.push_back(first_entry(sensors_running, signed_in));
  menu.items.push_back(MenuItem{"", "", true, true});
  menu.items.push_back(MenuItem{"show", "Open Dashboard", true, false});
  return menu;
}

std::string tray_tooltip(bool signed_in) {
  if (signed_in) return kProductName;
  return fmt::format("{} \u2014 sign in required", kProductName);
}

void on_tray_menu_event(const AppHandle& app, const std::string& item_id) {
  if (item_id == "sign-in" || item_id == "show") show_main_window(app);
}

rt::Task<void> tray_menu_task(AppHandle app, rt::WatchReceiver<AuthState> auth,
                              bool sensors_running, Image signed_in_tray_icon,
                              Image signed_out_tray_icon) {
  for (;;) {
    const bool changed = co_await auth.changed();  // g++ 12 mis-compiles co_await in a loop condition
    if (!changed) co_return;
    const bool signed_in = auth.borrow_and_update().signed_in;
    auto menu = build_tray_menu(app, sensors_running, signed_in);
    if (!menu) {
      std::fprintf(stderr, "Failed to rebuild tray menu: %s\n", menu.error().c_str());
      continue;
    }
    if (!app.has_tray(kTrayId)) continue;
    // The shell creates the menu's entries here; when it cannot, the tray stays as it was.
    if (auto replaced = app.set_tray_menu(kTrayId, std::move(*menu)); !replaced) {
      std::fprintf(stderr, "Failed to rebuild tray menu: %s\n", replaced.error().c_str());
      continue;
    }
    if (auto set = app.set_tray_icon(kTrayId, signed_in ? signed_in_tray_icon : signed_out_tray_icon);
        !set)
      std::fprintf(stderr, "Failed to set tray icon: %s\n", set.error().c_str());
    (void)app.set_tray_tooltip(kTrayId, tray_tooltip(signed_in));
  }
}

}  // namespace quillora
