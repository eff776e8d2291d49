// Sleeping, intervals with both missed-tick behaviours (stalled consumer) and deadlines.

#include "runtime/time.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "runtime/runtime.hpp"
#include "support.hpp"

namespace quillora::rt {
namespace {

using namespace std::chrono_literals;

struct TickRecord {
  Clock::time_point scheduled;
  Clock::time_point completed;
};

// Takes the first tick, blocks its thread for `stall` (a consumer busy past several ticks),
// then records `after` more ticks.
Task<std::vector<TickRecord>> stalled_ticks(Interval& interval, Clock::duration stall, int after) {
  std::vector<TickRecord> ticks;
  auto first = co_await interval.tick();
  ticks.push_back({first, Clock::now()});
  std::this_thread::sleep_for(stall);
  for (int i = 0; i < after; ++i) {
    auto scheduled = co_await interval.tick();
    ticks.push_back({scheduled, Clock::now()});
  }
  co_return ticks;
}

TEST(Time, SleepForWaitsAtLeastTheDuration) {
  auto start = Clock::now();
  block_on(sleep_for(30ms));
  EXPECT_GE(Clock::now() - start, 30ms);
}

TEST(Time, FirstTickCompletesAtOnce) {
  auto start = Clock::now();
  Interval interval(1h, MissedTicks::Burst);
  auto scheduled = block_on(interval.tick());
  EXPECT_LE(scheduled, Clock::now());
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST(Time, BurstCatchesUpBackToBack) {
  // Periods long enough that half of one is a margin a loaded machine keeps.
  constexpr auto period = 200ms;
  Interval interval(period, MissedTicks::Burst);
  // Busy until 3.5 periods: ticks 1..3 are missed, tick 4 is on schedule.
  auto ticks = block_on(stalled_ticks(interval, 700ms, 4));
  ASSERT_EQ(ticks.size(), 5U);
  const auto start = ticks[0].scheduled;
  for (std::size_t k = 0; k < ticks.size(); ++k) {
    EXPECT_EQ(ticks[k].scheduled, start + k * period) << "tick " << k;
    EXPECT_GE(ticks[k].completed, ticks[k].scheduled) << "tick " << k;
  }
  // The missed ones came back to back, before the next scheduled tick.
  for (std::size_t k = 1; k <= 3; ++k) {
    EXPECT_LT(ticks[k].completed, start + 4 * period) << "missed tick " << k;
  }
}

TEST(Time, DelayShiftsTheScheduleAfterALateTick) {
  constexpr auto period = 100ms;
  Interval interval(period, MissedTicks::Delay);
  auto ticks = block_on(stalled_ticks(interval, 250ms, 2));
  ASSERT_EQ(ticks.size(), 3U);
  const auto start = ticks[0].scheduled;
  // The late tick is delivered once, at once, with its own scheduled time (one period after
  // the first, or after the first's completion when a loaded machine made even that one late)...
  EXPECT_GE(ticks[1].scheduled, start + period);
  EXPECT_LE(ticks[1].scheduled, ticks[0].completed + period);
  EXPECT_GE(ticks[1].completed, start + 250ms);
  // ...and the next one is a full period after that moment, not on the old grid.
  EXPECT_GE(ticks[2].scheduled, start + 250ms + period);
  EXPECT_LE(ticks[2].scheduled, ticks[1].completed + period);
  EXPECT_GE(ticks[2].completed, ticks[2].scheduled);
}

TEST(Time, DelayWithAFirstTickLongAgoDoesNotBurst) {
  constexpr auto period = 50ms;
  Interval interval(Clock::now() - 100 * period, period, MissedTicks::Delay);
  const auto start = Clock::now();
  auto scheduled = block_on([](Interval& iv) -> Task<std::vector<Clock::time_point>> {
    std::vector<Clock::time_point> out;
    for (int i = 0; i < 3; ++i) out.push_back(co_await iv.tick());
    co_return out;
  }(interval));
  // One late tick at once, then a full period between ticks; Burst would deliver 100 at once.
  EXPECT_LT(scheduled[0], start);
  EXPECT_GE(scheduled[1], start + period);
  EXPECT_GE(scheduled[2], scheduled[1] + period);
  EXPECT_GE(Clock::now() - start, 2 * period);
}

TEST(Time, ResetMovesTheNextTickOnePeriodAhead) {
  constexpr auto period = 80ms;
  Interval interval(period, MissedTicks::Burst);
  EXPECT_TRUE(interval.ready());
  auto before = Clock::now();
  interval.reset();
  EXPECT_FALSE(interval.ready());
  EXPECT_GE(interval.next_tick(), before + period);
  auto scheduled = block_on(interval.tick());
  EXPECT_GE(Clock::now(), scheduled);
  EXPECT_GE(scheduled, before + period);
}

TEST(Time, WaitReadyConsumesNoTick) {
  Interval interval(Clock::now() + 20ms, 1h, MissedTicks::Burst);
  block_on(interval.wait_ready());
  EXPECT_TRUE(interval.ready());
  block_on(interval.wait_ready());
  auto scheduled = block_on(interval.tick());
  EXPECT_FALSE(interval.ready());
  EXPECT_EQ(interval.next_tick(), scheduled + 1h);
}

TEST(Time, DeadlineStates) {
  Deadline deadline;
  EXPECT_FALSE(deadline.armed());
  EXPECT_FALSE(deadline.ready());
  deadline.set(Clock::now() - 1ms);
  EXPECT_TRUE(deadline.armed());
  EXPECT_TRUE(deadline.ready());
  deadline.clear();
  EXPECT_FALSE(deadline.ready());
  auto start = Clock::now();
  deadline.set_after(30ms);
  EXPECT_FALSE(deadline.ready());
  block_on(deadline.wait_ready());
  EXPECT_GE(Clock::now() - start, 30ms);
  EXPECT_TRUE(deadline.ready());  // waiting consumes nothing
}

}  // namespace
}  // namespace quillora::rt
