/*
 * Tests the tray: the menu built for each pair of sensor and sign-in states, the tooltips, which
 * menu ids open the main window, and tray_menu_task, which rewrites the menu, icon and tooltip as
 * AuthState changes. Results are read from the tray recorded by the FakeApp shell. Because the
 * task runs on the runtime, wait_until polls for the tooltip, which is written last, before the
 * menu and icon are checked.
 */
#include "app/tray.hpp"

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"
#include "support/fake_app.hpp"

namespace quillora {
namespace {

// Flattens a menu to "id:text" strings, with separators as "---", so a whole menu is compared in
// one expectation.
std::vector<std::string> texts(const Menu& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu.items)
    out.push_back(item.separator ? "---" : item.id + ":" + item.text);
  return out;
}

TEST(TrayMenu, EntriesForEachState) {
  testing::FakeApp app;
  struct Row {
    bool sensors_running, signed_in;
    std::vector<std::string> expected;
    // The signed-in status line is shown disabled, while the sign-in entry is clickable; the
    // "show" entry is enabled in every state.
    bool first_enabled;
  } rows[] = {
      {true, true, {"status:\u25CF quillora Vumo is running", "---", "show:Open Dashboard"}, false},
      {false,
       true,
       {"status:\u25CB Not running  \u2014  detection unavailable", "---", "show:Open Dashboard"},
       false},
      {true, false, {"sign-in:Sign in to quillora Vumo", "---", "show:Open Dashboard"}, true},
      {false, false, {"sign-in:Sign in to quillora Vumo", "---", "show:Open Dashboard"}, true},
  };
  for (const auto& row : rows) {
    auto menu = build_tray_menu(app.handle, row.sensors_running, row.signed_in);
    ASSERT_TRUE(menu);
    EXPECT_EQ(texts(*menu), row.expected) << row.sensors_running << row.signed_in;
    EXPECT_EQ(menu->items[0].enabled, row.first_enabled);
    EXPECT_TRUE(menu->items[2].enabled);
  }
  auto menu = build_tray_menu(app.handle, false, true);
  // U+25CB and U+2014 take three bytes each in UTF-8, plus 37 ASCII bytes: 3 + 3 + 37 = 43.
  EXPECT_EQ(menu->items[0].text.size(), 43u);  // the exact bytes of the not-running text
}

TEST(TrayMenu, Tooltips) {
  EXPECT_EQ(tray_tooltip(true), "quillora Vumo");
  EXPECT_EQ(tray_tooltip(false), "quillora Vumo \u2014 sign in required");
}

TEST(TrayMenu, OnlySignInAndShowOpenTheWindow) {
  testing::FakeApp app;
  // Neither the status entry nor an unknown id opens anything; only sign-in and show do, and show
  // after sign-in only shows and focuses the existing window.
  on_tray_menu_event(app.handle, "status");
  on_tray_menu_event(app.handle, "other");
  app.shell->drain_main();
  EXPECT_FALSE(app.shell->has_window("main"));
  on_tray_menu_event(app.handle, "sign-in");
  app.shell->drain_main();
  EXPECT_TRUE(app.shell->has_window("main"));
  on_tray_menu_event(app.handle, "show");
  app.shell->drain_main();
  EXPECT_EQ(app.shell->calls(), (std::vector<std::string>{"create_window:main", "show_window:main",
                                                          "focus_window:main"}));
}

// A 1x1 opaque grey image whose first byte tells the icons apart: in the task tests 0 is the
// signed-in icon and 255 the signed-out one.
Image pixel(std::uint8_t value) { return Image{1, 1, {value, value, value, 255}}; }

// Polls every 5 ms, up to 400 times (about 2 s), and returns false if the condition never holds.
bool wait_until(const std::function<bool()>& condition) {
  for (int i = 0; i < 400; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(TrayMenuTask, FollowsSignInAndOutAndEndsWithTheSender) {
  testing::FakeApp app;
  // The tray is created signed out with the 255 icon, so each later change can be seen against it.
  TrayConfig initial{
      kTrayId, pixel(255), tray_tooltip(false), *build_tray_menu(app.handle, false, false),
      true,    {}};
  ASSERT_TRUE(app.handle.create_tray(initial));
  auto [sender, receiver] = rt::watch_channel(AuthState{1, false});
  auto task = rt::spawn(
      tray_menu_task(app.handle, receiver, /*sensors_running=*/false, pixel(0), pixel(255)));

  // With sensors_running false, the signed-in menu's first entry is the not-running status.
  sender.send(AuthState{2, true});
  ASSERT_TRUE(wait_until([&] { return app.shell->tray()->tooltip == "quillora Vumo"; }));
  auto tray = app.shell->tray();
  EXPECT_EQ(tray->icon.rgba[0], 0);
  EXPECT_EQ(tray->menu.items[0].text, "\u25CB Not running  \u2014  detection unavailable");

  // The tooltip is written last: once it changed, the menu and the icon have too.
  sender.send(AuthState{3, false});
  ASSERT_TRUE(wait_until([&] { return app.shell->tray()->tooltip == tray_tooltip(false); }));
  tray = app.shell->tray();
  EXPECT_EQ(tray->menu.items[0].id, "sign-in");
  EXPECT_EQ(tray->icon.rgba[0], 255);

  { auto gone = std::move(sender); }
  EXPECT_TRUE(task.wait_for(std::chrono::seconds(2)));
}

// A menu failure stops the whole update: nothing changes and only the menu error is printed, even
// when the icon would fail too. An icon failure keeps the old icon, but the menu and tooltip still
// change.
TEST(TrayMenuTask, FailuresOfTheShellAreReportedNotDropped) {
  struct Row {
    bool fail_menu, fail_icon;
    std::string err;
    bool menu_changed, icon_changed, tooltip_changed;
  } rows[] = {
      // The shell creates the menu's entries: when it cannot, the tray stays as it was.
      {true, false, "Failed to rebuild tray menu: menu entry refused\n", false, false, false},
      {false, true, "Failed to set tray icon: icon file not written\n", true, false, true},
      {true, true, "Failed to rebuild tray menu: menu entry refused\n", false, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message()
                 << "menu fails " << row.fail_menu << ", icon fails " << row.fail_icon);
    testing::FakeApp app;
    TrayConfig initial{
        kTrayId, pixel(255), tray_tooltip(false), *build_tray_menu(app.handle, true, false),
        true,    {}};
    ASSERT_TRUE(app.handle.create_tray(initial));
    app.shell->fail_tray_menu = row.fail_menu;
    app.shell->fail_tray_icon = row.fail_icon;
    auto [sender, receiver] = rt::watch_channel(AuthState{1, false});
    auto task = rt::spawn(tray_menu_task(app.handle, receiver, true, pixel(0), pixel(255)));
    ::testing::internal::CaptureStderr();
    sender.send(AuthState{2, true});
    { auto gone = std::move(sender); }
    ASSERT_TRUE(task.wait_for(std::chrono::seconds(2)));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.err);
    auto tray = app.shell->tray();
    EXPECT_EQ(tray->menu.items[0].id == "status", row.menu_changed);
    EXPECT_EQ(tray->icon.rgba[0] == 0, row.icon_changed);
    EXPECT_EQ(tray->tooltip == "quillora Vumo", row.tooltip_changed);
  }
}

}  // namespace
}  // namespace quillora
