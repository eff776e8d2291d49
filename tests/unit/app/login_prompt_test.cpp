/*
 * Tests how the login-prompt reminder is shown and how login_prompt_task clears it once the user
 * signs in. FakeNotifier records every show and clear under its mutex. It answers through the
 * NotifierDone callback either at once or, when hold is set, only when release() runs. That lets a
 * test check that a failure is printed only after the answer arrives. The task tests run the task
 * on the runtime against a FakeApp shell, feed AuthState values through a watch channel, and drain
 * the shell's main-thread queue before checking what was cleared and closed.
 */
#include "app/login_prompt.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"
#include "support/fake_app.hpp"

namespace quillora {
namespace {

// Answers at once, or holds its answers until release() when `hold` is set.
class FakeNotifier : public DesktopNotifier {
 public:
  FakeNotifier() = default;
  // The shell is used only to ask whether clear runs on the main thread; with the default
  // constructor main stays null and cleared_on_main records false.
  explicit FakeNotifier(const testing::FakeShell* backend) : main(backend) {}
  void show(const DesktopNotification& n, NotifierDone done) override {
    std::unique_lock lock(mutex);
    shown.push_back(n);
    answer(lock, std::move(done), fail_show ? "no notification server" : "");
  }
  void clear(const std::string& app_id, NotifierDone done) override {
    std::unique_lock lock(mutex);
    cleared.push_back(app_id);
    // Recorded per call, so a test can tell that the clear was sent from the main thread and not
    // from the task's own thread.
    cleared_on_main.push_back(main && main->is_main_thread());
    answer(lock, std::move(done), fail_clear ? "history unavailable" : "");
  }
  void release() {
    std::unique_lock lock(mutex);
    // The held answers are moved out under the lock and run after unlocking, so a callback that
    // calls back into the notifier cannot block on this non-recursive mutex.
    auto answers = std::exchange(held, {});
    lock.unlock();
    for (auto& answer : answers) answer();
  }
  std::size_t clear_count() {
    std::lock_guard lock(mutex);
    return cleared.size();
  }
  const testing::FakeShell* main = nullptr;
  std::mutex mutex;
  std::vector<DesktopNotification> shown;
  std::vector<std::string> cleared;
  std::vector<bool> cleared_on_main;
  std::vector<std::function<void()>> held;
  bool hold = false;
  bool fail_show = false;
  bool fail_clear = false;

 private:
  // An empty failure string means success: the callback gets an empty expected, otherwise
  // std::unexpected with the message. When hold is set the call is only queued and the caller's
  // lock is released at the end of its scope; otherwise the lock is dropped before done runs.
  void answer(std::unique_lock<std::mutex>& lock, NotifierDone done, std::string failure) {
    auto call = [done = std::move(done), failure = std::move(failure)] {
      if (failure.empty())
        done({});
      else
        done(std::unexpected(failure));
    };
    if (hold) return held.push_back(std::move(call));
    lock.unlock();
    call();
  }
};

TEST(LoginPrompt, TheReminderAsShown) {
  FakeNotifier notifier;
  show_login_prompt(notifier);
  ASSERT_EQ(notifier.shown.size(), 1u);
  const auto& n = notifier.shown[0];
  EXPECT_EQ(n.app_name, "quillora Vumo");
  EXPECT_EQ(n.app_id, "com.quillora.client");
  EXPECT_EQ(n.title, "Pending to log in");
  EXPECT_EQ(n.body, "Click this notification to open the application.");
  EXPECT_TRUE(n.reminder);
  ASSERT_EQ(n.actions.size(), 1u);
  EXPECT_EQ(n.actions[0].id, "dismiss");
  EXPECT_EQ(n.actions[0].label, "Dismiss");
}

// The show returns before the service answers; its failure is one line once the answer comes.
TEST(LoginPrompt, AFailedShowIsOneLineWhenTheServiceAnswers) {
  FakeNotifier notifier;
  notifier.fail_show = true;
  // Holding the answer separates the return of show_login_prompt from the arrival of the failure,
  // so the first capture must stay empty and the line appears only at release().
  notifier.hold = true;
  ::testing::internal::CaptureStderr();
  show_login_prompt(notifier);
  EXPECT_EQ(notifier.shown.size(), 1u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ::testing::internal::CaptureStderr();
  notifier.release();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Login-prompt notification failed: no notification server\n");
}

// Each row chooses whether the notifier's own clear fails, whether the shell's close_notifications
// fails, and whether the clear's answer is held. When both fail, the single expected line is the
// notifier's message.
TEST(LoginPrompt, TaskClearsEveryNotificationOnTheMainThreadAtTheFirstSignInOnly) {
  struct Row {
    bool fail_own, fail_shell;
    bool held;  // the reminder's clearing answers only after the main thread has moved on
    std::string err;
  } rows[] = {
      {false, false, false, ""},
      {true, false, false, "Failed to clear login-prompt toast: history unavailable\n"},
      {false, true, false, "Failed to clear login-prompt toast: notification server gone\n"},
      {true, true, false, "Failed to clear login-prompt toast: history unavailable\n"},
      {false, true, true, "Failed to clear login-prompt toast: notification server gone\n"},
      {true, false, true, "Failed to clear login-prompt toast: history unavailable\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << "own fails " << row.fail_own << ", shell fails "
                                      << row.fail_shell << ", held " << row.held);
    testing::FakeApp app;
    app.shell->fail_close_notifications = row.fail_shell;
    auto notifier = std::make_shared<FakeNotifier>(app.shell.get());
    notifier->fail_clear = row.fail_own;
    notifier->hold = row.held;
    // The first field of AuthState rises with each send (1, 2, 3...) and the second says whether
    // the user is signed in.
    auto [sender, receiver] = rt::watch_channel(AuthState{1, false});
    auto task = rt::spawn(login_prompt_task(app.handle, notifier, receiver));
    sender.send(AuthState{2, false});  // a sign-out (or failed attempt) keeps it waiting
    // The pause gives the task time to react to the signed-out value; it must neither clear
    // anything nor finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(notifier->clear_count(), 0u);
    EXPECT_FALSE(task.is_finished());
    ::testing::internal::CaptureStderr();
    sender.send(AuthState{3, true});
    ASSERT_TRUE(task.wait_for(std::chrono::seconds(2)));
    // The clear is dispatched onto the main thread, so the queue is drained before reading what
    // the notifier recorded.
    app.shell->drain_main();
    if (row.held) {
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "told before the answer";
      ::testing::internal::CaptureStderr();
      notifier->release();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.err);
    EXPECT_EQ(notifier->cleared, std::vector<std::string>{"com.quillora.client"});
    EXPECT_EQ(notifier->cleared_on_main, std::vector<bool>{true});
    // The shell's notifications are closed too, also when the reminder's clearing failed.
    EXPECT_EQ(app.shell->calls(), std::vector<std::string>{"close_notifications"});
    // A later sign-out and sign-in reach a task that has already finished, so the clear count must
    // stay at one.
    sender.send(AuthState{4, false});
    sender.send(AuthState{5, true});
    app.shell->drain_main();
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
  app.shell->drain_main();
  EXPECT_EQ(notifier->clear_count(), 0u);
  EXPECT_TRUE(app.shell->calls().empty());
}

}  // namespace
}  // namespace quillora
