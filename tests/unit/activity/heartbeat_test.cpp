// The heartbeat supervisor and task with scaled durations against scripted outcomes.

#include "activity/heartbeat.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "runtime/runtime.hpp"
#include "unit/activity/fakes.hpp"

namespace quillora {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedCalls;

// One product second is kUnit here: 900 s become 1.8 s.
constexpr auto kUnit = 2ms;
constexpr HeartbeatTimings kScaled{900 * kUnit, 600 * kUnit, 30 * kUnit, 120 * kUnit};
// Timers never fire early but may be late on a loaded machine (scaled seconds).
// Positions on the schedule may collect the lateness of earlier waits; a single back-off may not.
constexpr double kEarly = 2.0;
constexpr double kLate = 80.0;
constexpr double kLateGap = 25.0;

void expect_at(double got, double want, const std::string& what, double late = kLate) {
  EXPECT_GE(got, want - kEarly) << what << " expected at " << want;
  EXPECT_LE(got, want + late) << what << " expected at " << want;
}

const HeartbeatOutcome kTransient = std::unexpected(CallError::transient("Connection refused"));

struct HeartbeatFixture {
  std::shared_ptr<ScriptedCalls> backend = std::make_shared<ScriptedCalls>();
  std::optional<rt::WatchSender<AuthState>> auth_tx;
  std::shared_ptr<HeartbeatControl> control;
  rt::Clock::duration unit;
  rt::Clock::time_point start = rt::Clock::now();

  explicit HeartbeatFixture(HeartbeatTimings timings = kScaled, rt::Clock::duration scale = kUnit)
      : unit(scale) {
    auto [tx, rx] = rt::watch_channel(AuthState{1, true});
    auth_tx.emplace(std::move(tx));
    control = spawn_heartbeat_supervisor(backend, std::move(rx), timings);
  }
  ~HeartbeatFixture() {
    control.reset();  // ends the supervisor, which aborts its task
    std::this_thread::sleep_for(20ms);
  }

  void at(double scaled) const {
    std::this_thread::sleep_until(start + std::chrono::duration_cast<rt::Clock::duration>(
                                              scaled * std::chrono::duration<double>(unit)));
  }
  std::vector<double> call_times() const {
    std::vector<double> out;
    for (const auto& c : backend->heartbeat_calls())
      out.push_back(std::chrono::duration<double>(c.at - start) /
                    std::chrono::duration<double>(unit));
    return out;
  }
  void expect_times(const std::vector<double>& want) const {
    // A call may be as late as expect_at allows: wait that long for missing ones before counting.
    if (!want.empty()) {
      const auto latest = start + std::chrono::duration_cast<rt::Clock::duration>(
                                      (want.back() + kLate) * std::chrono::duration<double>(unit));
      while (backend->heartbeat_calls().size() < want.size() && rt::Clock::now() < latest)
        std::this_thread::sleep_for(1ms);
    }
    const auto got = call_times();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
      expect_at(got[i], want[i], "attempt " + std::to_string(i));
  }
};

TEST(Heartbeat, FirstHeartbeatOnePeriodAfterStartAndTwoStartsGiveOneTask) {
  HeartbeatFixture f;
  f.control->start();
  f.at(400);
  f.control->start();  // must neither add a task nor reset the timer
  f.at(1000);
  f.expect_times({900});
}

TEST(Heartbeat, StopWithoutTaskChangesNothing) {
  HeartbeatFixture f;
  f.control->stop();
  f.control->start();
  f.at(1000);
  f.expect_times({900});
}

TEST(Heartbeat, TransientFailuresAreRetriedWithinTheWindow) {
  // A coarser scale and a short period: the eight attempts need sleeps that do not drift by 30 s.
  constexpr auto unit = 4ms;
  HeartbeatFixture f({300 * unit, 600 * unit, 30 * unit, 120 * unit}, unit);
  f.backend->heartbeat_default(kTransient);
  f.control->start();
  f.at(1000);  // the last attempt of the window may carry the lateness of the seven before it
  f.control->stop();
  // Attempts at 0, 30, 90, 210, 330, 450, 570 and 600 s into the cycle. Sleeps may overshoot,
  // so the back-offs are checked as gaps; the last attempt is bounded by the window's end.
  const auto t = f.call_times();
  ASSERT_GE(t.size(), 8u);  // more belong to the next cycle, whose tick fell due during this one
  expect_at(t[0], 300, "first attempt");
  const double backoffs[] = {30, 60, 120, 120, 120, 120};
  for (std::size_t i = 0; i < 6; ++i)
    expect_at(t[i + 1] - t[i], backoffs[i], "sleep " + std::to_string(i), kLateGap);
  expect_at(t[7], t[0] + 600, "last attempt", kLateGap);
  const auto calls = f.backend->heartbeat_calls();
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(calls[i].captured_at, calls[0].captured_at);
  if (calls.size() > 8) {
    // Both times are when the backend got the call: each carries its own delivery delay.
    EXPECT_GE(t[8], t[0] + 600 - kEarly);
    EXPECT_NE(calls[8].captured_at, calls[0].captured_at);
  }
}

TEST(Heartbeat, OtherFailuresAreNotRetried) {
  struct Row {
    const char* name;
    HeartbeatOutcome outcome;
  };
  const Row rows[] = {
      {"401", std::unexpected(CallError::permanent("Backend returned 401 Unauthorized"))},
      {"500", std::unexpected(CallError::permanent("Backend returned 500 Internal Server Error"))},
      {"not authenticated", std::unexpected(CallError::not_authenticated())},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    HeartbeatFixture f;
    f.backend->heartbeat_default(row.outcome);
    f.control->start();
    f.at(1850);
    f.expect_times({900, 1800});
  }
}

TEST(Heartbeat, LongCycleIsFollowedAtOnceByTheNext) {
  HeartbeatFixture f;
  f.backend->script_heartbeat({HeartbeatOutcome{}, 1000 * kUnit, {}});  // 900 s to 1900 s
  f.control->start();
  f.at(2850);
  // The tick due at 1800 s completes when the cycle ends; the next one a full period later.
  f.expect_times({900, 1900, 2800});
}

TEST(Heartbeat, StopDuringBackoffEndsTheTask) {
  HeartbeatFixture f;
  f.backend->heartbeat_default(kTransient);
  f.control->start();
  f.at(910);  // inside the first 30 s back-off
  f.control->stop();
  f.at(1900);
  f.expect_times({900});
}

TEST(Heartbeat, AuthStateChangeAbortsTheTask) {
  HeartbeatFixture f;
  f.control->start();
  f.at(300);
  f.auth_tx->send({2, false});
  f.at(1000);
  f.expect_times({});
  f.control->start();  // a later Start runs a fresh task
  f.at(1950);
  f.expect_times({1900});
}

TEST(Heartbeat, StopThenStartRestartsThePeriod) {
  HeartbeatFixture f;
  f.control->start();
  f.at(600);
  f.control->stop();
  f.control->start();
  f.at(1600);
  f.expect_times({1500});
}

TEST(Heartbeat, SupervisorEndsWhenEveryControlIsGone) {
  auto backend = std::make_shared<ScriptedCalls>();
  auto [tx, rx] = rt::watch_channel(AuthState{1, true});
  auto [commands_tx, commands_rx] = rt::unbounded_channel<HeartbeatCommand>();
  auto supervisor =
      rt::spawn(heartbeat_supervisor(backend, std::move(commands_rx), std::move(rx), kScaled));
  ASSERT_TRUE(commands_tx.send(HeartbeatCommand::Start));
  { auto gone = std::move(commands_tx); }
  EXPECT_TRUE(supervisor.wait_for(1s));
  std::this_thread::sleep_for(1000 * kUnit);
  EXPECT_TRUE(backend->heartbeat_calls().empty());  // the task it held was aborted
}

TEST(Heartbeat, SupervisorEndsWhenTheAuthStateSenderIsGone) {
  auto backend = std::make_shared<ScriptedCalls>();
  auto [tx, rx] = rt::watch_channel(AuthState{1, true});
  auto [commands_tx, commands_rx] = rt::unbounded_channel<HeartbeatCommand>();
  auto supervisor =
      rt::spawn(heartbeat_supervisor(backend, std::move(commands_rx), std::move(rx), kScaled));
  { auto gone = std::move(tx); }
  EXPECT_TRUE(supervisor.wait_for(1s));
  EXPECT_FALSE(commands_tx.send(HeartbeatCommand::Start));  // dropped without a word
}

}  // namespace
}  // namespace quillora
