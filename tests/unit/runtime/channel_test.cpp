// The unbounded channel: closing from both ends, sending from plain threads, FIFO per sender.

#include "runtime/channel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime.hpp"
#include "runtime/time.hpp"
#include "support.hpp"

namespace quillora::rt {
namespace {

using namespace std::chrono_literals;
using Error = UnboundedReceiver<int>::TryError;
using TryResult = std::expected<int, Error>;

// tx2 is a copy of tx. Once the receiver is destroyed, both copies report closed and send returns
// false.
TEST(Channel, DroppingTheReceiverClosesForEverySender) {
  auto [tx, rx] = unbounded_channel<int>();
  auto tx2 = tx;
  EXPECT_FALSE(tx.is_closed());
  EXPECT_TRUE(tx.send(1));
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_TRUE(tx2.is_closed());
  EXPECT_FALSE(tx.send(2));
  EXPECT_FALSE(tx2.send(3));
}

// close() from the receiver refuses new sends, but the two queued values are still delivered,
// first by recv and then by try_recv.
TEST(Channel, CloseRefusesSendsButKeepsQueuedValues) {
  auto [tx, rx] = unbounded_channel<int>();
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx.send(2));
  rx.close();
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(3));
  EXPECT_EQ(block_on(rx.recv()), std::optional<int>(1));
  EXPECT_EQ(rx.try_recv(), TryResult(2));
  // Senders still exist, but nothing can arrive any more.
  EXPECT_TRUE(rx.ready());
  // Drained and closed: recv yields nullopt and try_recv reports Disconnected, even though tx is
  // still alive.
  EXPECT_EQ(block_on(rx.recv()), std::nullopt);
  EXPECT_EQ(rx.try_recv(), TryResult(std::unexpected(Error::Disconnected)));
}

// A copy sends 5, then the copy and the moved-to original both go out of scope. With no sender
// left, the queued 5 still comes out before recv ends with nullopt.
TEST(Channel, LastSenderGoneEndsRecvAfterTheQueueDrains) {
  auto [tx, rx] = unbounded_channel<int>();
  // Empty rather than Disconnected while a sender still exists.
  EXPECT_EQ(rx.try_recv(), TryResult(std::unexpected(Error::Empty)));
  EXPECT_FALSE(rx.ready());
  {
    auto copy = tx;
    ASSERT_TRUE(copy.send(5));
    auto moved = std::move(tx);
  }
  EXPECT_EQ(block_on(rx.recv()), std::optional<int>(5));
  EXPECT_EQ(block_on(rx.recv()), std::nullopt);
  EXPECT_EQ(rx.try_recv(), TryResult(std::unexpected(Error::Disconnected)));
}

TEST(Channel, SenderGoneWakesAWaitingReceiver) {
  auto [tx, rx] = unbounded_channel<int>();
  // Nested optional: an empty outer value means the task never stored a result, and an inner
  // nullopt is recv's end-of-channel answer.
  auto result = std::make_shared<std::optional<std::optional<int>>>();
  auto task = spawn([](UnboundedReceiver<int> r,
                       std::shared_ptr<std::optional<std::optional<int>>> out) -> Task<void> {
    *out = co_await r.recv();
  }(std::move(rx), result));
  std::this_thread::sleep_for(20ms);
  // After 20 ms the receiver is still parked in recv. Only dropping the last sender on the next
  // line can wake it.
  EXPECT_FALSE(task.is_finished());
  { auto gone = std::move(tx); }
  ASSERT_TRUE(task.wait_for(testing::kHangLimit));
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(**result, std::nullopt);
}

// Default-constructed ends act as if the other side were gone. ready() is true because recv
// completes at once with nullopt.
TEST(Channel, DefaultSenderAndReceiverAreDisconnected) {
  UnboundedSender<int> tx;
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(1));
  UnboundedReceiver<int> rx;
  EXPECT_TRUE(rx.ready());
  EXPECT_EQ(block_on(rx.recv()), std::nullopt);
}

// Two wait_ready calls both return at once, and the value is still there afterwards.
TEST(Channel, WaitReadyConsumesNothing) {
  auto [tx, rx] = unbounded_channel<std::string>();
  ASSERT_TRUE(tx.send("a"));
  block_on(rx.wait_ready());
  block_on(rx.wait_ready());
  EXPECT_EQ(rx.try_recv().value(), "a");
}

// Several plain threads send numbered values; a task receives them all, each sender's in order.
TEST(Channel, PlainThreadsSendFifoPerSender) {
  constexpr int kSenders = 4;
  constexpr int kPerSender = 5000;
  // Each item carries its sender's index and sequence number, so order is checked per sender;
  // order between senders is not checked.
  auto [tx, rx] = unbounded_channel<std::pair<int, int>>();
  auto got = std::make_shared<std::vector<std::vector<int>>>(kSenders);
  auto consumer = spawn([](UnboundedReceiver<std::pair<int, int>> r,
                           std::shared_ptr<std::vector<std::vector<int>>> out) -> Task<void> {
    while (auto item = co_await r.recv()) (*out)[item->first].push_back(item->second);
  }(std::move(rx), got));
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s) {
    threads.emplace_back([s, sender = tx] {
      for (int i = 0; i < kPerSender; ++i) {
        ASSERT_TRUE(sender.send({s, i}));
        if (i % 512 == 0) std::this_thread::yield();
      }
    });
  }
  { auto last = std::move(tx); }
  for (auto& t : threads) t.join();
  // The consumer's loop ends only when recv returns nullopt. That happens after tx and every
  // thread's copy are gone and the queue is drained.
  ASSERT_TRUE(consumer.wait_for(testing::kHangLimit));
  for (int s = 0; s < kSenders; ++s) {
    const auto& values = (*got)[s];
    ASSERT_EQ(values.size(), static_cast<std::size_t>(kPerSender)) << "sender " << s;
    for (int i = 0; i < kPerSender; ++i)
      ASSERT_EQ(values[i], i) << "sender " << s << " index " << i;
  }
}

}  // namespace
}  // namespace quillora::rt
