#include <gtest/gtest.h>

#include <mutex>

#include "app/login_prompt.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"

namespace quillora {
namespace {

class FakeNotifier : public DesktopNotifier {
 public:
  std::expected<void, std::string> show(const DesktopNotification& n) override {
    std::lock_guard lock(mutex);
    shown.push_back(n);
    if (fail_show) return std::unexpected(std::string("no notification server"));
    return {};
  }
  std::expected<void, std::string> clear(const std::string& app_id) override {
    std::lock_guard lock(mutex);
    cleared.push_back(app_id);
    if (fail_clear) return std::unexpected(std::string("history unavailable"));
    return {};
  }
  std::size_t clear_count() {
    std::lock_guard lock(mutex);
    return cleared.size();
  }
  std::mutex mutex;
  std::vector<DesktopNotification> shown;
  std::vector<std::string> cleared;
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

TEST(LoginPrompt, TaskClearsAtTheFirstSignInOnly) {
  for (bool fail_clear : {false, true}) {
    auto notifier = std::make_shared<FakeNotifier>();
    notifier->fail_clear = fail_clear;
    auto [sender, receiver] = rt::watch_channel(AuthState{1, false});
    auto task = rt::spawn(login_prompt_task(notifier, receiver));
    sender.send(AuthState{2, false});  // a sign-out (or failed attempt) keeps it waiting
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(notifier->clear_count(), 0u);
    EXPECT_FALSE(task.is_finished());
    ::testing::internal::CaptureStderr();
    sender.send(AuthState{3, true});
    ASSERT_TRUE(task.wait_for(std::chrono::seconds(2)));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(notifier->clear_count(), 1u);
    EXPECT_EQ(err, fail_clear ? "Failed to clear login-prompt toast: history unavailable\n" : "");
  }
}

TEST(LoginPrompt, TaskEndsWhenTheSenderIsGone) {
  auto notifier = std::make_shared<FakeNotifier>();
  auto [sender, receiver] = rt::watch_channel(AuthState{1, false});
  auto task = rt::spawn(login_prompt_task(notifier, receiver));
  { auto gone = std::move(sender); }
  EXPECT_TRUE(task.wait_for(std::chrono::seconds(2)));
  EXPECT_EQ(notifier->clear_count(), 0u);
}

}  // namespace
}  // namespace quillora
