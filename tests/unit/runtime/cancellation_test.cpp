// Aborting tasks at their wait points, and what an abort must not lose.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "runtime/select.hpp"
#include "runtime/time.hpp"
#include "runtime/watch.hpp"
#include "support.hpp"

namespace quillora::rt {
namespace {

using namespace std::chrono_literals;
using testing::FrameGuard;
using testing::kHangLimit;

// What each waiting case needs, kept alive outside the task.
struct Waits {
  // The sender half lives here for the whole case, so recv and wait_ready find nothing queued and
  // cannot end on a closed channel either.
  std::pair<UnboundedSender<int>, UnboundedReceiver<int>> channel = unbounded_channel<int>();
  // The watch sender is kept but never used, so changed() has no new value to report and the watch
  // does not close.
  std::pair<WatchSender<int>, WatchReceiver<int>> watch = watch_channel<int>(0);
  // Never armed, so an unarmed deadline is never ready and a wait on it blocks until aborted.
  Deadline unarmed;
  // The first tick is an hour away, so neither tick() nor a select over this interval can complete
  // during a case.
  Interval slow{Clock::now() + 1h, 1h, MissedTicks::Burst};
  // Gives the join case a target that stays unfinished for the whole case.
  TaskHandle sleeper = spawn(sleep_for(1h));
  // Aborting here stops each case's hour-long sleeper from staying on the pool after the case
  // ends.
  ~Waits() { sleeper.abort(); }
};

// Held through shared_ptr so the test thread can still read them after the task frame that copied
// them is destroyed.
struct Flags {
  std::shared_ptr<std::atomic<bool>> waiting = testing::make_flag();
  std::shared_ptr<std::atomic<bool>> passed = testing::make_flag();  // got past the wait
  std::shared_ptr<std::atomic<bool>> destroyed = testing::make_flag();
};

using WaitFn = std::function<Task<void>(Waits&)>;

// The guard's destructor sets destroyed when the frame is torn down, and passed is set only if the
// await returns normally. An abort at the wait therefore leaves passed false and destroyed true.
Task<void> wait_then_mark(WaitFn wait, std::shared_ptr<Waits> waits, Flags flags) {
  FrameGuard guard{flags.destroyed};
  flags.waiting->store(true);
  co_await wait(*waits);
  flags.passed->store(true);
}

struct AbortCase {
  const char* name;
  WaitFn wait;
};

// Each entry waits on something that cannot become ready while the case runs. This includes a
// select with a disabled branch and a join of another task.
const AbortCase kCases[] = {
    {"sleep", [](Waits&) { return sleep_for(1h); }},
    {"channel recv", [](Waits& w) -> Task<void> { (void)co_await w.channel.second.recv(); }},
    {"channel wait_ready", [](Waits& w) { return w.channel.second.wait_ready(); }},
    {"watch changed", [](Waits& w) -> Task<void> { (void)co_await w.watch.second.changed(); }},
    {"select",
     [](Waits& w) -> Task<void> {
       (void)co_await select(SelectOrder::Fair, w.channel.second, w.watch.second, w.unarmed,
                             w.slow);
     }},
    {"biased select with a disabled branch",
     [](Waits& w) -> Task<void> {
       (void)co_await select(SelectOrder::Biased, maybe(false, w.channel.second), w.unarmed);
     }},
    {"interval tick", [](Waits& w) -> Task<void> { (void)co_await w.slow.tick(); }},
    {"unarmed deadline", [](Waits& w) { return w.unarmed.wait_ready(); }},
    {"join of another task", [](Waits& w) { return w.sleeper.join(); }},
};

TEST(Cancellation, AbortEndsTheTaskAtItsWaitPoint) {
  for (const auto& c : kCases) {
    auto waits = std::make_shared<Waits>();
    Flags flags;
    auto handle = spawn(wait_then_mark(c.wait, waits, flags));
    // The flag only proves the body began. The 5 ms sleep gives it time to actually suspend at its
    // wait before the abort arrives.
    ASSERT_TRUE(testing::eventually([&] { return flags.waiting->load(); })) << c.name;
    std::this_thread::sleep_for(5ms);
    // Still running after 5 ms, which shows this wait really blocks.
    EXPECT_FALSE(handle.is_finished()) << c.name;
    handle.abort();
    // wait_for returns true once the task has ended within kHangLimit.
    ASSERT_TRUE(handle.wait_for(kHangLimit)) << c.name;
    EXPECT_FALSE(flags.passed->load()) << c.name;
    EXPECT_TRUE(flags.destroyed->load()) << c.name;
  }
}

// The abort may land before the task has run at all. Destroyed must still be set, and the guard
// exists only once the body has started, so the body runs up to its first wait and stops there.
TEST(Cancellation, AbortRightAfterSpawnStopsAtTheFirstWait) {
  for (const auto& c : kCases) {
    auto waits = std::make_shared<Waits>();
    Flags flags;
    auto handle = spawn(wait_then_mark(c.wait, waits, flags));
    handle.abort();
    ASSERT_TRUE(handle.wait_for(kHangLimit)) << c.name;
    EXPECT_FALSE(flags.passed->load()) << c.name;
    EXPECT_TRUE(flags.destroyed->load()) << c.name;
  }
}

// A task whose waits all complete at once still stops at its next wait.
TEST(Cancellation, AbortStopsALoopWhoseWaitsNeverBlock) {
  // The task sends to itself before each recv, so every recv finds a value ready. The abort has to
  // take effect at a wait that completes immediately.
  auto [tx, rx] = unbounded_channel<int>();
  auto count = std::make_shared<std::atomic<int>>(0);
  auto handle = spawn([](UnboundedReceiver<int> r, UnboundedSender<int> s,
                         std::shared_ptr<std::atomic<int>> n) -> Task<void> {
    for (;;) {
      s.send(1);
      (void)co_await r.recv();
      ++*n;
    }
  }(std::move(rx), tx, count));
  // More than 100 rounds shows the loop is spinning freely before it is aborted.
  ASSERT_TRUE(testing::eventually([&] { return count->load() > 100; }));
  handle.abort();
  // If an abort were only noticed at a wait that suspends, this loop would run until kHangLimit.
  ASSERT_TRUE(handle.wait_for(kHangLimit));
}

// A loop that survives ordinary failures must still end when aborted.
TEST(Cancellation, AbortIsNotSwallowedByAHandlerForOrdinaryErrors) {
  // Counts every std::exception the handler catches. It must stay 0, so the abort does not arrive
  // as a std::exception.
  auto caught = std::make_shared<std::atomic<int>>(0);
  auto handle = spawn([](std::shared_ptr<std::atomic<int>> n) -> Task<void> {
    for (;;) {
      try {
        co_await sleep_for(1h);
      } catch (const std::exception&) {
        ++*n;
      }
    }
  }(caught));
  // 10 ms lets the task reach its first sleep before the abort.
  std::this_thread::sleep_for(10ms);
  handle.abort();
  ASSERT_TRUE(handle.wait_for(kHangLimit));
  EXPECT_EQ(caught->load(), 0);
}

TEST(Cancellation, AbortOfAFinishedTaskIsHarmless) {
  auto handle = spawn(sleep_for(1ms));
  ASSERT_TRUE(handle.wait_for(kHangLimit));
  handle.abort();
  handle.abort();
  std::this_thread::sleep_for(10ms);  // let the posted aborts run
  EXPECT_TRUE(handle.is_finished());
  // A join of an already finished task completes at once.
  block_on(handle.join());
}

TEST(Cancellation, AbortFromManyThreadsAtOnce) {
  for (int round = 0; round < 50; ++round) {
    auto handle = spawn(sleep_for(1h));
    std::vector<std::thread> threads;
    // Each thread aborts its own copy of the handle; all four copies refer to the one task, 50
    // rounds over.
    for (int i = 0; i < 4; ++i) threads.emplace_back([handle] { handle.abort(); });
    for (auto& t : threads) t.join();
    ASSERT_TRUE(handle.wait_for(kHangLimit)) << "round " << round;
  }
}

// The 10 ms check shows the join is pending. Aborting the target must then complete the join
// rather than leave the joiner waiting.
TEST(Cancellation, JoinCompletesWhenTheTargetIsAborted) {
  auto target = spawn(sleep_for(1h));
  auto joiner = spawn([](TaskHandle t) -> Task<void> { co_await t.join(); }(target));
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(joiner.is_finished());
  target.abort();
  ASSERT_TRUE(joiner.wait_for(kHangLimit));
}

// A consumer is aborted at a random moment while a plain thread sends; every value is either
// received by the consumer or still in the channel, in order.
Task<void> consume(UnboundedReceiver<int>& rx, bool via_select,
                   std::shared_ptr<std::vector<int>> got) {
  // Never armed, so the select can only return 0, the receiver.
  Deadline unarmed;
  for (;;) {
    if (via_select) {
      // select only reports readiness and takes nothing. The value is taken afterwards by
      // try_recv, in the same step, so an abort inside the select leaves every value queued.
      if (co_await select(SelectOrder::Fair, rx, unarmed) == 0) {
        auto v = rx.try_recv();
        // try_recv failed with Empty or Disconnected; either way the consumer ends.
        if (!v) co_return;
        got->push_back(*v);
      }
    } else {
      auto v = co_await rx.recv();
      if (!v) co_return;
      got->push_back(*v);
    }
  }
}

TEST(Cancellation, NoValueLostWhenRecvOrSelectIsAborted) {
  // A fixed seed makes the abort moments the same on every run.
  std::mt19937 rng(12345);
  for (bool via_select : {false, true}) {
    for (int round = 0; round < 30; ++round) {
      constexpr int kValues = 2000;
      auto [tx, rx] = unbounded_channel<int>();
      auto got = std::make_shared<std::vector<int>>();
      auto handle = spawn(consume(rx, via_select, got));
      std::thread sender([s = tx] {
        for (int i = 0; i < kValues; ++i) {
          ASSERT_TRUE(s.send(i));
          if (i % 64 == 0) std::this_thread::yield();
        }
      });
      // Aborts somewhere between 0 and 2999 microseconds into the sending.
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
      handle.abort();
      ASSERT_TRUE(handle.wait_for(kHangLimit));
      // Joined only after the consumer has ended, so values sent later stay in the channel.
      sender.join();
      // Values the consumer took, followed by what it left queued, must be exactly 0..1999 in
      // order.
      std::vector<int> all = *got;
      while (auto v = rx.try_recv()) all.push_back(*v);
      ASSERT_EQ(all.size(), static_cast<std::size_t>(kValues))
          << "select " << via_select << " round " << round;
      for (int i = 0; i < kValues; ++i) ASSERT_EQ(all[i], i) << "round " << round;
    }
  }
}

// Wake-ups that arrive after the waiter has moved on (a select that chose another branch, or an
// aborted wait) must touch nothing freed; run under the address sanitizer this catches it.
TEST(Cancellation, LateWakeupsAfterTheWaiterLeft) {
  // A plain thread replaces the watch value nonstop, so wake-ups keep arriving after waiters have
  // moved on.
  auto [wtx, wrx] = watch_channel<int>(0);
  auto stop = testing::make_flag();
  std::thread sender([s = std::move(wtx), stop]() mutable {
    int i = 0;
    while (!stop->load()) s.send_replace(++i);
  });
  auto rounds = std::make_shared<std::atomic<int>>(0);
  auto task = spawn([](WatchReceiver<int> r, std::shared_ptr<std::atomic<int>> n) -> Task<void> {
    for (int i = 0; i < 2000; ++i) {
      Deadline quick;
      // A deadline of 0 to 49 microseconds races the watch, so either branch can win, and the
      // losing one may still get woken afterwards.
      quick.set_after(std::chrono::microseconds(i % 50));
      // The watch is marked seen only when it won, because select itself consumes nothing.
      if (co_await select(SelectOrder::Fair, r, quick) == 0) r.mark_seen();
      ++*n;
    }
  }(wrx, rounds));
  std::vector<TaskHandle> aborted;
  // 200 watchers, each aborted about 100 microseconds after spawn while parked in changed() with
  // sends still running.
  for (int i = 0; i < 200; ++i) {
    auto h = spawn([](WatchReceiver<int> r) -> Task<void> {
      for (;;) {
        (void)co_await r.changed();
        r.mark_seen();
      }
    }(wrx));
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    h.abort();
    aborted.push_back(h);
  }
  ASSERT_TRUE(task.wait_for(kHangLimit));
  for (auto& h : aborted) ASSERT_TRUE(h.wait_for(kHangLimit));
  // Stopped only after every task has ended, so wake-ups keep coming until the last waiter has
  // left.
  stop->store(true);
  sender.join();
  // All 2000 select rounds ran to completion.
  EXPECT_EQ(rounds->load(), 2000);
}

}  // namespace
}  // namespace quillora::rt
