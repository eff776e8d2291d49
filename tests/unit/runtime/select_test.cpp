// select over ready branches: fixed and fair ordering, waiting, disabled branches.

#include "runtime/select.hpp"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <thread>

#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "runtime/time.hpp"
#include "runtime/watch.hpp"
#include "support.hpp"

namespace quillora::rt {
namespace {

using namespace std::chrono_literals;
using Changed = std::expected<bool, Closed>;

// A branch that is ready or not as the test says, and never completes a wait itself.
struct FixedBranch {
  // select reads ready() to choose a branch. wait_ready parks on an unarmed Deadline and never
  // completes, so the outcome depends only on is_ready.
  bool is_ready = false;
  bool ready() const { return is_ready; }
  Task<void> wait_ready() {
    Deadline never;
    co_await never.wait_ready();
  }
};

struct OrderCase {
  const char* name;
  // Readiness of the four branches, and the index Biased must pick.
  std::array<bool, 4> ready;
  std::size_t biased;
};

TEST(Select, BiasedPicksTheLowestReadyIndexEveryTime) {
  const OrderCase cases[] = {
      {"all ready", {true, true, true, true}, 0},
      {"first not ready", {false, true, true, true}, 1},
      {"only last", {false, false, false, true}, 3},
      {"middle two", {false, true, true, false}, 1},
  };
  for (const auto& c : cases) {
    std::array<FixedBranch, 4> b{{{c.ready[0]}, {c.ready[1]}, {c.ready[2]}, {c.ready[3]}}};
    auto picks = block_on([](std::array<FixedBranch, 4>& br) -> Task<std::array<int, 4>> {
      std::array<int, 4> counts{};
      // Over 500 rounds, Biased must return the lowest ready index every time; for example,
      // {false, true, true, false} gives index 1 all 500 times.
      for (int i = 0; i < 500; ++i)
        ++counts[co_await select(SelectOrder::Biased, br[0], br[1], br[2], br[3])];
      co_return counts;
    }(b));
    EXPECT_EQ(picks[c.biased], 500) << c.name;
  }
}

TEST(Select, FairPicksEachReadyBranchAReasonableShare) {
  // Three of four branches are ready, so each has p = 1/3: mean 3000/3 = 1000, sd = sqrt(3000 ×
  // 1/3 × 2/3) ≈ 25.8.
  constexpr int kRounds = 3000;
  std::array<FixedBranch, 4> b{{{true}, {false}, {true}, {true}}};
  auto picks = block_on([](std::array<FixedBranch, 4>& br) -> Task<std::array<int, 4>> {
    std::array<int, 4> counts{};
    for (int i = 0; i < kRounds; ++i)
      ++counts[co_await select(SelectOrder::Fair, br[0], br[1], br[2], br[3])];
    co_return counts;
  }(b));
  // Branch 1 is never ready and so is never picked.
  EXPECT_EQ(picks[1], 0);
  for (std::size_t i : {0U, 2U, 3U}) {
    // Expected 1000 each; the bounds are more than seven standard deviations away.
    EXPECT_GT(picks[i], 800) << "branch " << i;
    EXPECT_LT(picks[i], 1200) << "branch " << i;
  }
}

TEST(Select, WaitsForTheFirstEventAndConsumesNothing) {
  auto [tx, rx] = unbounded_channel<int>();
  auto [wtx, wrx] = watch_channel<int>(0);
  Deadline later;
  later.set_after(1h);
  std::thread sender([s = tx] {
    std::this_thread::sleep_for(30ms);
    ASSERT_TRUE(s.send(4));
  });
  // Nothing is ready at first, so select waits. The value sent after 30 ms makes rx, index 2, the
  // choice.
  auto chosen = block_on(select(SelectOrder::Biased, wrx, later, rx));
  sender.join();
  EXPECT_EQ(chosen, 2U);
  // The value is still queued and the watch still unchanged, so select reported readiness but took
  // nothing.
  EXPECT_EQ(rx.try_recv().value(), 4);
  EXPECT_FALSE(wrx.has_changed().value());
  (void)wtx;
}

TEST(Select, TimersAsBranches) {
  Deadline soon;
  soon.set_after(20ms);
  Interval slow(Clock::now() + 1h, 1h, MissedTicks::Burst);
  Deadline unarmed;
  // Only the last branch can become ready, 20 ms out, so it wins as index 2 in both selects.
  EXPECT_EQ(block_on(select(SelectOrder::Fair, slow, unarmed, soon)), 2U);
  Interval due(Clock::now() + 20ms, 1h, MissedTicks::Delay);
  EXPECT_EQ(block_on(select(SelectOrder::Fair, slow, unarmed, due)), 2U);
  EXPECT_TRUE(due.ready());  // the caller still takes the tick
}

TEST(Select, DisabledBranchIsNeverChosen) {
  FixedBranch on{true};
  Deadline soon;
  soon.set_after(20ms);
  for (auto order : {SelectOrder::Biased, SelectOrder::Fair}) {
    // maybe(false, on) disables a branch that is ready, so the 20 ms deadline at index 1 wins
    // under either order.
    EXPECT_EQ(block_on(select(order, maybe(false, on), soon)), 1U);
    // maybe(true, on) leaves the branch enabled, and Biased picks it at index 0.
    EXPECT_EQ(block_on(select(SelectOrder::Biased, maybe(true, on), soon)), 0U);
  }
}

TEST(Select, WatchAndChannelClosingMakeBranchesReady) {
  auto [tx, rx] = unbounded_channel<int>();
  auto [wtx, wrx] = watch_channel<int>(0);
  std::thread closer([w = std::move(wtx)]() mutable {
    std::this_thread::sleep_for(20ms);
    auto gone = std::move(w);
  });
  // rx has a live sender and nothing queued, so only the watch closing in the other thread can end
  // this wait.
  EXPECT_EQ(block_on(select(SelectOrder::Biased, rx, wrx)), 1U);
  closer.join();
  EXPECT_EQ(wrx.has_changed(), Changed(std::unexpected(Closed{})));
  { auto gone = std::move(tx); }
  // With its only sender dropped, rx becomes ready and Biased picks index 0 ahead of the closed
  // watch.
  EXPECT_EQ(block_on(select(SelectOrder::Biased, rx, wrx)), 0U);
}

// Never ready; its wait throws after 1 ms, which is the only way this select can end.
struct FailingBranch {
  bool ready() const { return false; }
  Task<void> wait_ready() {
    co_await sleep_for(1ms);
    throw std::runtime_error("branch broke");
  }
};

TEST(Select, AnErrorOfABranchWaitReachesTheCaller) {
  FailingBranch failing;
  Deadline unarmed;
  EXPECT_THROW(block_on(select(SelectOrder::Biased, unarmed, failing)), std::runtime_error);
}

}  // namespace
}  // namespace quillora::rt
