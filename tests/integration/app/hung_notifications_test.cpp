// The session's notification service paused (SIGSTOP) under the running program: the reminder
// and its clearing wait for the service, nothing else does. Run by its own test in a session of
// its own (QL_APP_TEST_HUNG_NOTIFICATIONS set).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "running_program.hpp"

namespace quillora::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kReminder = "Pending to log in";

// How long a start took to show the tray and the window, from the moment setup begins.
struct StartTimes {
  Clock::duration tray{}, window{};
};

// A signed-out start whose page holds its is_authenticated until `go` exists.
class HeldStart {
 public:
  explicit HeldStart(const std::string& name)
      : go_(std::filesystem::temp_directory_path() /
            ("ql-app-go-" + std::to_string(::getpid()) + "-" + name)),
        program_({}, {{"QL_APP_TEST_GO_FILE", go_.string()}}) {}
  ~HeldStart() { std::filesystem::remove(go_); }

  // Waits for the tray item and the page's first report.
  std::optional<StartTimes> wait_up(const LogTail& tray_log) {
    const auto started = setup_starts(program_);
    tray_ = wait_tray_item(tray_log, 30s);
    if (!tray_) return std::nullopt;
    StartTimes times;
    times.tray = Clock::now() - started;
    if (!program_.read_until("get_monitor_info", 60s)) return std::nullopt;
    times.window = Clock::now() - started;
    return times;
  }
  // A token in the keyring, then the page's is_authenticated: the program signs in (and the
  // page signs out again soon after). False when the page did not see the token.
  bool sign_in() {
    store_token("token-of-a-sign-in");
    std::ofstream(go_) << "go\n";
    if (!program_.read_until("is_authenticated", 30s)) return false;
    return program_.reports["is_authenticated"][0]["value"] == true;
  }

  RunningProgram& program() { return program_; }
  const TrayItem& tray() const { return *tray_; }

 private:
  std::filesystem::path go_;
  RunningProgram program_;
  std::optional<TrayItem> tray_;
};

std::optional<json> reminder_call(const LogTail& log, std::chrono::milliseconds timeout) {
  return log.wait_for(
      [](const json& l) { return l.value("method", "") == "Notify" && l["summary"] == kReminder; },
      timeout);
}

std::optional<json> close_call(const LogTail& log, const json& id,
                               std::chrono::milliseconds timeout) {
  return log.wait_for(
      [&](const json& l) { return l.value("method", "") == "CloseNotification" && l["id"] == id; },
      timeout);
}

Clock::duration timed_second_start(int* code) {
  const auto before = Clock::now();
  *code = second_start({}, 60s);
  return Clock::now() - before;
}

TEST(HungNotifications, TrayWindowSecondStartsAndSignInDoNotWaitAndTheReminderIsStillClosed) {
  if (!in_session() || !std::getenv("QL_APP_TEST_HUNG_NOTIFICATIONS"))
    GTEST_SKIP() << "runs as its own test in scripts/with-session";
  ClearTokenAtEnd clear;

  // A start with the service answering: how long the tray and the window take otherwise.
  LogTail tray_log("QL_SNI_LOG"), notifications("QL_NOTIFY_LOG");
  StartTimes answered;
  {
    HeldStart start("answered");
    auto times = start.wait_up(tray_log);
    ASSERT_TRUE(times) << start.program().stderr_text();
    answered = *times;
    auto reminder = reminder_call(notifications, 10s);
    ASSERT_TRUE(reminder) << start.program().stderr_text();

    // Paused before the sign-in: clearing the reminder waits, the program does not.
    PausedService paused("org.freedesktop.Notifications", "fake_notifications.py");
    ASSERT_TRUE(paused.paused()) << "no notification service on this bus";
    const auto signing_in = Clock::now();
    EXPECT_TRUE(start.sign_in()) << start.program().stderr_text();
    const auto signed_in = Clock::now() - signing_in;
    EXPECT_TRUE(start.tray().read()) << "the tray host gets no answer";
    int code = -1;
    const auto second = timed_second_start(&code);
    EXPECT_EQ(code, 0);
    EXPECT_LT(second, 1s) << ms(second) << " ms";
    paused.resume();
    EXPECT_TRUE(close_call(notifications, (*reminder)["id"], 10s)) << "the reminder stayed\n"
                                                                   << start.program().stderr_text();
    ASSERT_TRUE(start.program().read_until("ready", 30s)) << start.program().stderr_text();
    EXPECT_EQ(start.program().close_window_and_wait(), 0) << start.program().stderr_text();
    std::printf(
        "figures: answered start: tray %lld ms, window %lld ms; paused at sign-in: "
        "sign-in %lld ms, second start %lld ms\n",
        ms(answered.tray), ms(answered.window), ms(signed_in), ms(second));
  }

  // Paused from before the start: the reminder's show is still unanswered at the sign-in, so
  // it is closed once the service answers with its id.
  LogTail later_tray_log("QL_SNI_LOG"), later_notifications("QL_NOTIFY_LOG");
  PausedService paused("org.freedesktop.Notifications", "fake_notifications.py");
  ASSERT_TRUE(paused.paused());
  HeldStart start("paused");
  auto times = start.wait_up(later_tray_log);
  ASSERT_TRUE(times) << start.program().stderr_text();
  EXPECT_LT(times->tray, answered.tray + 1s) << ms(times->tray) << " ms";
  EXPECT_LT(times->window, answered.window + 1s) << ms(times->window) << " ms";
  EXPECT_EQ(start.tray().read(), kSignedOutTray);
  int code = -1;
  const auto second = timed_second_start(&code);
  EXPECT_EQ(code, 0);
  EXPECT_LT(second, 1s) << ms(second) << " ms";
  EXPECT_TRUE(start.sign_in()) << start.program().stderr_text();

  paused.resume();
  auto reminder = reminder_call(later_notifications, 10s);
  ASSERT_TRUE(reminder) << start.program().stderr_text();
  EXPECT_TRUE(close_call(later_notifications, (*reminder)["id"], 10s))
      << "the reminder stayed\n"
      << start.program().stderr_text();
  ASSERT_TRUE(start.program().read_until("ready", 30s)) << start.program().stderr_text();
  EXPECT_EQ(start.program().close_window_and_wait(), 0) << start.program().stderr_text();
  std::printf("figures: paused start: tray %lld ms, window %lld ms, second start %lld ms\n",
              ms(times->tray), ms(times->window), ms(second));
}

}  // namespace
}  // namespace quillora::testing
