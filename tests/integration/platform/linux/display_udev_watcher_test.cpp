// The udev display watcher: it opens, runs, ends promptly when asked, and reports a broken
// socket instead of ending silently.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "integration/sensors/monitor/descriptors.hpp"
#include "platform/displays.hpp"

namespace quillora {
namespace {

using namespace std::chrono_literals;

TEST(UdevDisplayWatcher, StopWakesTheRunningWatcher) {
  auto watcher = platform::make_display_change_watcher();
  auto error = watcher->open();
  if (error) GTEST_SKIP() << "no udev monitor here: " << *error;
  std::promise<void> ended;
  std::thread thread([&] {
    watcher->run([] {});
    ended.set_value();
  });
  std::this_thread::sleep_for(50ms);
  auto before = std::chrono::steady_clock::now();
  watcher->request_stop();
  EXPECT_EQ(ended.get_future().wait_for(2s), std::future_status::ready);
  thread.join();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

TEST(UdevDisplayWatcher, StopRequestedBeforeRunStillEndsIt) {
  auto watcher = platform::make_display_change_watcher();
  if (auto error = watcher->open()) GTEST_SKIP() << "no udev monitor here: " << *error;
  watcher->request_stop();
  auto done = std::async(std::launch::async, [&] { return watcher->run([] {}); });
  ASSERT_EQ(done.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(done.get(), std::nullopt);
}

TEST(UdevDisplayWatcher, ABrokenSocketEndsTheRunWithItsErrorAndAReopenWatchesAgain) {
  struct Row {
    testing::Fault fault;
    const char* error;
  } rows[] = {
      {testing::Fault::HungUp, "the udev monitor's socket hung up"},
      {testing::Fault::Failing, "the udev monitor's socket failed: recv failed: "},
      {testing::Fault::Closed, "the udev monitor's socket is not open"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.error);
    auto watcher = platform::make_display_change_watcher();
    const auto before = testing::open_sockets();
    if (auto error = watcher->open()) GTEST_SKIP() << "no udev monitor here: " << *error;
    auto socket = testing::one_new_socket(before);
    ASSERT_TRUE(socket) << "cannot tell the monitor's socket apart";
    testing::inject(row.fault, *socket);
    int changes = 0;
    auto broken = std::async(std::launch::async, [&] { return watcher->run([&] { ++changes; }); });
    ASSERT_EQ(broken.wait_for(2s), std::future_status::ready) << "the run did not notice";
    auto error = broken.get();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->starts_with(row.error)) << *error;
    EXPECT_EQ(changes, 0);
    testing::refill(*socket);

    ASSERT_EQ(watcher->open(), std::nullopt);
    auto watching = std::async(std::launch::async, [&] { return watcher->run([] {}); });
    EXPECT_EQ(watching.wait_for(100ms), std::future_status::timeout) << "the new socket is watched";
    watcher->request_stop();
    ASSERT_EQ(watching.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(watching.get(), std::nullopt);
  }
}

}  // namespace
}  // namespace quillora
