// The udev display watcher: it opens, runs, and ends promptly when asked.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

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
  auto done = std::async(std::launch::async, [&] { watcher->run([] {}); });
  EXPECT_EQ(done.wait_for(2s), std::future_status::ready);
}

}  // namespace
}  // namespace quillora
