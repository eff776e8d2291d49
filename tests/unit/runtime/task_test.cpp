// Spawning, joining, exceptions escaping a task, block_on and pool shutdown.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/this_coro.hpp>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/runtime.hpp"
#include "runtime/time.hpp"
#include "support.hpp"

namespace quillora::rt {
namespace {

using namespace std::chrono_literals;
using testing::FrameGuard;
using testing::kHangLimit;

// Sleeps for d and then stores v, giving a target whose end the test can observe.
Task<void> set_after(std::shared_ptr<std::atomic<int>> value, int v, Clock::duration d) {
  co_await sleep_for(d);
  value->store(v);
}

// Suspends once before throwing, so the exception leaves a running task rather than the creating
// call.
Task<void> throw_now() {
  co_await sleep_for(0ms);
  throw std::runtime_error("boom in task");
}

TEST(Tasks, SpawnRunsAndJoinWaitsForTheEnd) {
  auto value = std::make_shared<std::atomic<int>>(0);
  auto target = spawn(set_after(value, 7, 20ms));
  auto seen = std::make_shared<std::atomic<int>>(-1);
  auto joiner = spawn([](TaskHandle t, std::shared_ptr<std::atomic<int>> v,
                         std::shared_ptr<std::atomic<int>> out) -> Task<void> {
    // join completes only after the target has ended, so the joiner reads 7 and never the initial
    // 0.
    co_await t.join();
    out->store(v->load());
  }(target, value, seen));
  ASSERT_TRUE(joiner.wait_for(kHangLimit));
  EXPECT_TRUE(target.is_finished());
  EXPECT_EQ(seen->load(), 7);
}

// The failing task's exception must appear in stderr on exactly one line, and the other task must
// still finish and store 3.
TEST(Tasks, ExceptionEndsOnlyThatTaskAndPrintsOneLine) {
  ::testing::internal::CaptureStderr();
  auto failing = spawn(throw_now());
  auto value = std::make_shared<std::atomic<int>>(0);
  auto other = spawn(set_after(value, 3, 30ms));
  ASSERT_TRUE(failing.wait_for(kHangLimit));
  ASSERT_TRUE(other.wait_for(kHangLimit));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(value->load(), 3);
  EXPECT_NE(err.find("boom in task"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(Tasks, AbortedTaskPrintsNothing) {
  ::testing::internal::CaptureStderr();
  auto task = spawn(sleep_for(1h));
  task.abort();
  ASSERT_TRUE(task.wait_for(kHangLimit));
  // An abort ends the task without writing anything to stderr.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A default handle refers to no task: it reports finished, wait_for(0ms) is true, and abort and
// join return at once.
TEST(Tasks, DefaultHandleIsFinishedAndAbortIsHarmless) {
  TaskHandle none;
  EXPECT_TRUE(none.is_finished());
  EXPECT_TRUE(none.wait_for(0ms));
  none.abort();
  block_on(none.join());
}

TEST(Tasks, BlockOnReturnsTheValueAndRethrows) {
  EXPECT_EQ(block_on([]() -> Task<int> {
              co_await sleep_for(1ms);
              co_return 42;
            }()),
            42);
  // block_on rethrows the exception that ended the task.
  EXPECT_THROW(block_on(throw_now()), std::runtime_error);
}

TEST(Tasks, SpawnOnOwnPoolAndStopPoolWithPendingTask) {
  auto destroyed = testing::make_flag();
  auto started = testing::make_flag();
  TaskHandle handle;
  TaskHandle joiner;
  {
    // A two-thread pool scoped to this block. Leaving the block must end the hour-long sleep
    // instead of waiting for it.
    Runtime pool(2);
    handle = spawn(pool.executor(),
                   [](std::shared_ptr<std::atomic<bool>> d,
                      std::shared_ptr<std::atomic<bool>> s) -> Task<void> {
                     FrameGuard guard{d};
                     s->store(true);
                     co_await sleep_for(1h);
                   }(destroyed, started));
    // A joiner on the same pool is woken while the pool shuts down.
    joiner = spawn(pool.executor(), [](TaskHandle t) -> Task<void> { co_await t.join(); }(handle));
    // Waits until the body has run, so the guard exists before the pool is torn down.
    ASSERT_TRUE(testing::eventually([&] { return started->load(); }));
  }  // stops and joins the pool without waiting an hour
  // Shutdown destroyed the suspended frame, running the guard, and marked the handle finished.
  EXPECT_TRUE(destroyed->load());
  EXPECT_TRUE(handle.is_finished());
  EXPECT_TRUE(handle.wait_for(0ms));
  handle.abort();  // the pool is gone; nothing may touch it
  // The joiner on the same pool was woken and ended during the shutdown.
  EXPECT_TRUE(joiner.is_finished());
}

TEST(Tasks, TasksRunInParallelOnThePool) {
  // Two tasks that each block their thread until the other has started: only parallel
  // strands get both through.
  auto a = testing::make_flag();
  auto b = testing::make_flag();
  auto met = std::make_shared<std::atomic<int>>(0);
  auto body = [](std::shared_ptr<std::atomic<bool>> mine, std::shared_ptr<std::atomic<bool>> other,
                 std::shared_ptr<std::atomic<int>> count) -> Task<void> {
    mine->store(true);
    auto until = Clock::now() + 5s;
    while (!other->load() && Clock::now() < until) std::this_thread::yield();
    if (other->load()) ++*count;
    co_return;
  };
  auto ta = spawn(body(a, b, met));
  auto tb = spawn(body(b, a, met));
  ASSERT_TRUE(ta.wait_for(kHangLimit));
  ASSERT_TRUE(tb.wait_for(kHangLimit));
  EXPECT_EQ(met->load(), 2);
}

// A child spawned on the parent's executor must not be serialised behind the parent.
TEST(Tasks, ChildSpawnedOnTheParentsExecutorRunsInParallel) {
  auto child_ran = testing::make_flag();
  auto saw = testing::make_flag();
  auto parent = spawn([](std::shared_ptr<std::atomic<bool>> ran,
                         std::shared_ptr<std::atomic<bool>> out) -> Task<void> {
    // Fetches the executor the parent itself runs on.
    auto ex = co_await boost::asio::this_coro::executor;
    auto child = spawn(ex, [](std::shared_ptr<std::atomic<bool>> r) -> Task<void> {
      r->store(true);
      co_return;
    }(ran));
    auto until = Clock::now() + 5s;
    while (!ran->load() && Clock::now() < until) std::this_thread::yield();  // holds the strand
    out->store(ran->load());
  }(child_ran, saw));
  ASSERT_TRUE(parent.wait_for(kHangLimit));
  // The child set its flag while the parent was still spinning, so the child did not have to wait
  // behind the parent.
  EXPECT_TRUE(saw->load());
}

}  // namespace
}  // namespace quillora::rt
