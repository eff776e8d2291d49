#include "app/tray.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "app/main_window.hpp"
#include "auth/token_provider.hpp"
#include "common/fatal.hpp"
#include "runtime/time.hpp"

namespace quillora {
namespace {

constexpr const char* kProductName = "quillora Vumo";

// How long the tray waits for the keyring's first answer before it shows the signed-out state
// and follows the answer when it comes.
constexpr std::chrono::milliseconds kTrayKeyringGrace{500};

MenuItem first_entry(bool sensors_running, bool signed_in) {
  if (!signed_in) return {"sign-in", fmt::format("Sign in to {}", kProductName), true, false};
  if (sensors_running)
    return {"status", fmt::format("\u25CF {} is running", kProductName), false, false};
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
    const bool changed =
        co_await auth.changed();  // g++ 12 mis-compiles co_await in a loop condition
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
    if (auto set =
            app.set_tray_icon(kTrayId, signed_in ? signed_in_tray_icon : signed_out_tray_icon);
        !set)
      std::fprintf(stderr, "Failed to set tray icon: %s\n", set.error().c_str());
    (void)app.set_tray_tooltip(kTrayId, tray_tooltip(signed_in));
  }
}

StartTray::StartTray(AppHandle app, std::shared_ptr<TokenProvider> provider, bool sensors_running,
                     Image signed_in_icon, Image signed_out_icon)
    : app_(std::move(app)),
      provider_(std::move(provider)),
      sensors_running_(sensors_running),
      signed_in_icon_(std::move(signed_in_icon)),
      signed_out_icon_(std::move(signed_out_icon)) {}

void StartTray::show() {
  if (shown_.exchange(true)) return;
  if (auto created = create(); !created)
    fatal(fmt::format("Failed to setup app: {}", created.error()));
}

std::expected<void, std::string> StartTray::create() {
  // Subscribed before the state is read: a sign-in meanwhile is then seen as a change.
  auto tray_auth = provider_->subscribe();
  const bool signed_in = provider_->auth_state().signed_in;
  auto menu = build_tray_menu(app_, sensors_running_, signed_in);
  if (!menu) return std::unexpected(menu.error());
  TrayConfig tray{kTrayId,
                  signed_in ? signed_in_icon_ : signed_out_icon_,
                  tray_tooltip(signed_in),
                  std::move(*menu),
                  /*menu_on_left_click=*/true,
                  on_tray_menu_event};
  if (auto created = app_.create_tray(std::move(tray)); !created)
    return std::unexpected(created.error());
  rt::spawn(tray_menu_task(app_, std::move(tray_auth), sensors_running_, signed_in_icon_,
                           signed_out_icon_));
  return {};
}

rt::Task<void> show_tray_after_grace(AppHandle app, std::shared_ptr<StartTray> tray) {
  co_await rt::sleep_for(kTrayKeyringGrace);
  // The keyring's answer usually came first: then the main thread is not woken for nothing.
  if (tray->shown()) co_return;
  app.run_on_main_thread([tray] { tray->show(); });
}

}  // namespace quillora
