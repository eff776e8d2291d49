// The watch value: versions, receivers, merging of quick changes, the sender going away.

#include "runtime/watch.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "runtime/runtime.hpp"
#include "runtime/time.hpp"
#include "support.hpp"

namespace quillora::rt {
namespace {

using namespace std::chrono_literals;
using Changed = std::expected<bool, Closed>;

TEST(Watch, SendWithoutReceiversStoresNothing) {
  auto [tx, rx] = watch_channel<int>(1);
  EXPECT_EQ(tx.receiver_count(), 1U);
  { auto gone = std::move(rx); }
  EXPECT_EQ(tx.receiver_count(), 0U);
  EXPECT_FALSE(tx.send(2));
  EXPECT_EQ(tx.borrow(), 1);
  // send_replace and send_modify store regardless.
  EXPECT_EQ(tx.send_replace(3), 1);
  tx.send_modify([](int& v) { v *= 10; });
  EXPECT_EQ(tx.borrow(), 30);
  // A later subscriber sees the stored value as already seen.
  auto late = tx.subscribe();
  EXPECT_EQ(late.borrow(), 30);
  EXPECT_EQ(late.has_changed(), Changed(false));
}

TEST(Watch, SubscribeIsPositionedAtTheCurrentVersion) {
  auto [tx, rx] = watch_channel<int>(0);
  ASSERT_TRUE(tx.send(5));
  auto fresh = tx.subscribe();
  EXPECT_EQ(tx.receiver_count(), 2U);
  EXPECT_EQ(fresh.has_changed(), Changed(false));
  EXPECT_EQ(rx.has_changed(), Changed(true));
  ASSERT_TRUE(tx.send(6));
  EXPECT_EQ(fresh.has_changed(), Changed(true));
  EXPECT_EQ(fresh.borrow(), 6);
}

TEST(Watch, BorrowAndUpdateMarksSeenButBorrowAndChangedDoNot) {
  auto [tx, rx] = watch_channel<int>(0);
  ASSERT_TRUE(tx.send(1));
  EXPECT_EQ(rx.borrow(), 1);
  EXPECT_TRUE(rx.has_changed().value());
  EXPECT_TRUE(block_on(rx.changed()));
  EXPECT_TRUE(block_on(rx.changed()));  // still unseen
  EXPECT_EQ(rx.borrow_and_update(), 1);
  EXPECT_FALSE(rx.has_changed().value());
  EXPECT_FALSE(rx.ready());
  ASSERT_TRUE(tx.send(2));
  rx.mark_seen();
  EXPECT_FALSE(rx.has_changed().value());
}

TEST(Watch, CopyKeepsTheSeenVersion) {
  auto [tx, rx] = watch_channel<int>(0);
  ASSERT_TRUE(tx.send(1));
  auto copy = rx;
  EXPECT_TRUE(copy.has_changed().value());
  (void)copy.borrow_and_update();
  EXPECT_FALSE(copy.has_changed().value());
  EXPECT_TRUE(rx.has_changed().value());
}

TEST(Watch, ChangedTrueThenFalseOnceTheSenderIsGone) {
  auto [tx, rx] = watch_channel<int>(0);
  ASSERT_TRUE(tx.send(9));
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.has_changed(), Changed(std::unexpected(Closed{})));
  EXPECT_TRUE(block_on(rx.changed()));  // the last value is still newer
  EXPECT_EQ(rx.borrow_and_update(), 9);
  EXPECT_FALSE(block_on(rx.changed()));
  EXPECT_TRUE(rx.ready());
}

TEST(Watch, SenderGoneWakesAWaiter) {
  auto [tx, rx] = watch_channel<int>(0);
  auto result = std::make_shared<std::atomic<int>>(-1);
  auto task = spawn([](WatchReceiver<int> r, std::shared_ptr<std::atomic<int>> out) -> Task<void> {
    *out = (co_await r.changed()) ? 1 : 0;
  }(rx, result));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(task.is_finished());
  auto copy = tx;
  { auto gone = std::move(tx); }
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(task.is_finished()) << "a copy of the sender is still there";
  { auto gone = std::move(copy); }
  ASSERT_TRUE(task.wait_for(testing::kHangLimit));
  EXPECT_EQ(result->load(), 0);
}

// Quick successive changes wake a slow receiver once, with the latest value.
TEST(Watch, FastChangesMergeIntoTheLatest) {
  auto [tx, rx] = watch_channel<int>(0);
  auto wakes = std::make_shared<std::vector<int>>();
  auto task = spawn([](WatchReceiver<int> r, std::shared_ptr<std::vector<int>> out) -> Task<void> {
    while (co_await r.changed()) {
      out->push_back(r.borrow_and_update());
      co_await sleep_for(50ms);  // busy while the sender runs ahead
    }
  }(rx, wakes));
  { auto gone = std::move(rx); }
  std::thread sender([s = std::move(tx)]() mutable {
    for (int i = 1; i <= 1000; ++i) ASSERT_TRUE(s.send(i));
  });
  sender.join();
  ASSERT_TRUE(task.wait_for(testing::kHangLimit));
  ASSERT_FALSE(wakes->empty());
  EXPECT_LT(wakes->size(), 100U);
  EXPECT_EQ(wakes->back(), 1000);
  for (std::size_t i = 1; i < wakes->size(); ++i) EXPECT_LT((*wakes)[i - 1], (*wakes)[i]);
}

}  // namespace
}  // namespace quillora::rt
