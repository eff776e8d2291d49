#include <gtest/gtest.h>

#include <mutex>

#include "app/login_prompt.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"
#include "support/fake_app.hpp"

namespace quillora {
namespace {

class FakeNotifier : public DesktopNotifier {
 public:
  FakeNotifier() = default;
  explicit FakeNotifier(const testing::FakeBackend* backend) : main(backend) {}
  std::expected<void, std::string> show(const DesktopNotification& n) override {
    std::lock_guard lock(mutex);
    shown.push_back(n);
    if (fail_show) return std::unexpected(std::string("no notification server"));
    return {};
  }
  std::expected<void, std::string> clear(const std::string& app_id) override {
    std::lock_guard lock(mutex);
    cleared.push_back(app_id);
    cleared_on_main.push_back(main && main->is_main_thread());
    if (fail_clear) return std::unexpected(std::string("history unavailable"));
    return {};
  }
  std::size_t clear_count() {
    std::lock_guard lock(mutex);
    return cleared.size();
  }
  const testing::FakeBackend* main = nullptr;
  std::mutex mutex;
  std::vector<DesktopNotification> shown;
  std::vector<std::string> cleared;
  std::vector<bool> cleared_on_main;
  bool fail_show = false;
  bool fail_clear = false;
};

TEST(LoginPrompt, TheReminderAsShown) {
  FakeNotifier notifier;
  show_login_prompt(notifier);
  ASSERT_EQ(notifier.shown.size(), 1u);
  const auto& n = notifier.shown[0];
  EXPECT_EQ(n.app_id, "com.quillora.client");
  EXPECT_EQ(n.title, "Pending to log in");
  EXPECT_EQ(n.body, "Click this notification to open the application.");
  EXPECT_TRUE(n.reminder);
  ASSERT_EQ(n.actions.size(), 1u);
  EXPECT_EQ(n.actions[0].id, "dismiss");
  EXPECT_EQ(n.actions[0].label, "Dismiss");
}

TEST(LoginPrompt, AFailedShowIsOneLine) {
  FakeNotifier notifier;
  notifier.fail_show = true;
  ::testing::internal::CaptureStderr();
  show_login_prompt(notifier);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Login-prompt notification failed: no notification server\n");
}

TEST(LoginPrompt, TaskClearsEveryNotificationOnTheMainThreadAtTheFirstSignInOnly) {
  struct Row {
    bool fail_own, fail_shell;
    std::string err;
  } rows[] = {
      {false, false, ""},
      {true, false, "Failed to clear login-prompt toast: history unavailable\n"},
      {false, true, "Failed to clear login-prompt toast: notification server gone\n"},
      {true, true, "Failed to clear login-prompt toast: history unavailable\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << "own fails " << row.fail_own << ", shell fails "
                                      << row.fail_shell);
    testing::FakeApp app;
    app.backend->fail_close_notifications = row.fail_shell;
    auto notifier = std::make_shared<FakeNotifier>(app.backend.get());
    notifier->fail_clear = row.fail_own;
    auto [sender, receiver] = rt::watch_channel(AuthState{1, false});
    auto task = rt::spawn(login_prompt_task(app.handle, notifier, receiver));
    sender.send(AuthState{2, false});  // a sign-out (or failed attempt) keeps it waiting
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(notifier->clear_count(), 0u);
    EXPECT_FALSE(task.is_finished());
    ::testing::internal::CaptureStderr();
    sender.send(AuthState{3, true});
    ASSERT_TRUE(task.wait_for(std::chrono::seconds(2)));
    app.backend->drain_main();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.err);
    EXPECT_EQ(notifier->cleared, std::vector<std::string>{"com.quillora.client"});
    EXPECT_EQ(notifier->cleared_on_main, std::vector<bool>{true});
    // The shell's notifications are closed too, also when the reminder's clearing failed.
    EXPECT_EQ(app.backend->calls(), std::vector<std::string>{"close_notifications"});
    sender.send(AuthState{4, false});
    sender.send(AuthState{5, true});
    app.backend->drain_main();
    EXPECT_EQ(notifier->clear_count(), 1u);
  }
}

TEST(LoginPrompt, TaskEndsWhenTheSenderIsGone) {
  testing::FakeApp app;
  auto notifier = std::make_shared<FakeNotifier>();
  auto [sender, receiver] = rt::watch_channel(AuthState{1, false});
  auto task = rt::spawn(login_prompt_task(app.handle, notifier, receiver));
  { auto gone = std::move(sender); }
  EXPECT_TRUE(task.wait_for(std::chrono::seconds(2)));
  app.backend->drain_main();
  EXPECT_EQ(notifier->clear_count(), 0u);
  EXPECT_TRUE(app.backend->calls().empty());
}

}  // namespace
}  // namespace quillora
