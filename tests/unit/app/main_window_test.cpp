/*
 * Tests the ways the main window is brought up: show_main_window, a second start of the program,
 * the delayed opener, tray clicks, and the routing of deep-link payloads. Shell work is queued for
 * the main thread, so each test drains that queue before reading the FakeApp shell's recorded
 * calls. The expected call lists show that the window is created once and that later requests only
 * show and focus it.
 */
#include "app/main_window.hpp"

#include <gtest/gtest.h>

#include <future>

#include "app/tray.hpp"
#include "runtime/runtime.hpp"
#include "support/fake_app.hpp"

namespace quillora {
namespace {

TEST(MainWindow, CreatedOnceThenShownAndFocused) {
  testing::FakeApp app;
  // Two calls still yield a single create_window:main in the recorded list.
  show_main_window(app.handle);
  show_main_window(app.handle);
  app.shell->drain_main();
  EXPECT_EQ(app.shell->calls(), (std::vector<std::string>{"create_window:main", "show_window:main",
                                                          "focus_window:main"}));
}

TEST(MainWindow, FailedCreationIsReportedAndRetriedNextTime) {
  testing::FakeApp app;
  // After a refused creation the error is printed once the queue is drained. Resetting the flag
  // then lets the next request create the window, so the failure leaves nothing behind that would
  // block a later try.
  app.shell->fail_window_create = true;
  ::testing::internal::CaptureStderr();
  show_main_window(app.handle);
  app.shell->drain_main();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to create window: window creation refused\n");
  app.shell->fail_window_create = false;
  show_main_window(app.handle);
  app.shell->drain_main();
  EXPECT_TRUE(app.shell->has_window("main"));
}

TEST(MainWindow, SecondStartBringsUpTheWindow) {
  testing::FakeApp app;
  // The arguments carry an auth callback URL, but the window comes up either way.
  single_instance_callback(
      app.handle, {"/usr/bin/quillora-vumo", "quillora-desktop://auth/callback?code=x"}, "/");
  app.shell->drain_main();
  EXPECT_TRUE(app.shell->has_window("main"));
}

TEST(MainWindow, OpensAfterTheDelay) {
  testing::FakeApp app;
  auto task = rt::spawn(open_main_window_after_delay(app.handle, std::chrono::milliseconds(50)));
  // Checked right after spawning, well inside the 50 ms delay.
  EXPECT_FALSE(app.shell->has_window("main"));
  ASSERT_TRUE(task.wait_for(std::chrono::seconds(2)));
  app.shell->drain_main();
  EXPECT_TRUE(app.shell->has_window("main"));
}

// A tray click or a second start lands right after the lookup of a request in flight: the
// lookup and the creation must stay one step of the main thread.
TEST(MainWindow, ARequestBetweenLookupAndCreationNeitherFailsNorCreatesTwice) {
  struct Row {
    const char* first_from;
    std::function<void(const AppHandle&)> first;
  } rows[] = {
      {"the delayed opener",
       [](const AppHandle& app) {
         auto task = rt::spawn(open_main_window_after_delay(app, std::chrono::milliseconds(1)));
         ASSERT_TRUE(task.wait_for(std::chrono::seconds(2)));
       }},
      {"a second start", [](const AppHandle& app) { single_instance_callback(app, {"/p"}, "/"); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.first_from);
    testing::FakeApp app;
    auto* backend = app.shell.get();
    bool competed = false;
    // The hook runs after every window lookup. std::exchange makes it inject a tray "show" request
    // only the first time, so the injected request's own lookup does not recurse.
    backend->after_window_lookup = [&, backend] {
      EXPECT_TRUE(backend->is_main_thread()) << "a window lookup off the main thread";
      if (std::exchange(competed, true)) return;
      on_tray_menu_event(app.handle, "show");
      // Off the main thread the competitor gets its turn before this request goes on.
      if (!backend->is_main_thread()) backend->drain_main();
    };
    ::testing::internal::CaptureStderr();
    row.first(app.handle);
    // Two drains: the first runs the original request, whose hook queues the tray request; the
    // second runs that queued request.
    backend->drain_main();
    backend->drain_main();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(competed);
    EXPECT_EQ(backend->calls(), (std::vector<std::string>{"create_window:main", "show_window:main",
                                                          "focus_window:main"}));
  }
}

// Only a JSON array whose elements are all strings reaches the handler. An empty array is routed
// with no URLs, while a bare string, an object, a number element or non-JSON text never is.
TEST(DeepLinks, PayloadsAreRoutedOnlyWhenTheyAreArraysOfTexts) {
  struct Row {
    const char* payload;
    bool routed;
    std::vector<std::string> urls;
  } rows[] = {
      {R"(["quillora-desktop://auth/callback?code=a"])",
       true,
       {"quillora-desktop://auth/callback?code=a"}},
      {R"(["a","b|c"])", true, {"a", "b|c"}},
      {"[]", true, {}},
      {R"("quillora-desktop://auth/callback")", false, {}},
      {"{}", false, {}},
      {"[1]", false, {}},
      {"not json", false, {}},
  };
  testing::FakeApp app;
  for (const auto& row : rows) {
    // A fresh promise for each row, since a promise can be set only once.
    auto got = std::make_shared<std::promise<std::vector<std::string>>>();
    DeepLinkHandler handler = [got](AppHandle, std::vector<std::string> urls) -> rt::Task<void> {
      got->set_value(std::move(urls));
      co_return;
    };
    on_deep_link_urls(app.handle, EventRecord{kDeepLinkEvent, 1, row.payload}, handler);
    auto future = got->get_future();
    // Routed rows may take up to 2 s; unrouted rows wait 100 ms and must time out.
    const bool routed = future.wait_for(std::chrono::milliseconds(row.routed ? 2000 : 100)) ==
                        std::future_status::ready;
    EXPECT_EQ(routed, row.routed) << row.payload;
    if (routed) {
      EXPECT_EQ(future.get(), row.urls) << row.payload;
    }
  }
}

}  // namespace
}  // namespace quillora
