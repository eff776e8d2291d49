// The monitor sensor on this machine's DRM tree and udev.
#include "sensors/monitor/monitor_sensor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "integration/sensors/monitor/descriptors.hpp"
#include "sensors/monitor/monitor_cache.hpp"
#include "support/fake_app.hpp"

namespace quillora {
namespace {

TEST(MonitorSensorLinux, StartsOnTheRealPlatformAndStopsPromptly) {
  if (auto error = platform::make_display_change_watcher()->open())
    GTEST_SKIP() << "no udev monitor: " << *error;
  testing::FakeApp app;
  auto cache = std::make_shared<MonitorCache>();
  app.handle.manage(cache);
  MonitorSensor sensor(platform::make_display_source(),
                       [] { return platform::make_display_change_watcher(); });
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(sensor.start(app.handle).has_value());
  EXPECT_TRUE(sensor.status().is_running());
  EXPECT_TRUE(cached_result(*cache).has_value());
  EXPECT_EQ(app.shell->events("monitors-updated").size(), 1u);
  auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(sensor.stop().has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  auto lines = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(lines.starts_with("[monitor] refresh (startup): ")) << lines;
  EXPECT_FALSE(sensor.status().is_running());
}

// The real udev watcher whose socket breaks as its first watch begins.
class BreakingWatcher final : public platform::DisplayChangeWatcher {
 public:
  std::optional<std::string> open() override {
    const auto before = testing::open_sockets();
    auto error = real_->open();
    socket_ = testing::one_new_socket(before);
    return error;
  }
  std::optional<std::string> run(const std::function<void()>& on_change) override {
    if (runs_++ == 0) {
      if (!socket_) return std::string("the test cannot tell the monitor's socket apart");
      testing::inject(testing::Fault::HungUp, *socket_);
    }
    return real_->run(on_change);
  }
  void request_stop() override { real_->request_stop(); }

 private:
  std::unique_ptr<platform::DisplayChangeWatcher> real_ = platform::make_display_change_watcher();
  std::optional<int> socket_;
  int runs_ = 0;
};

class CountingSource final : public platform::DisplaySource {
 public:
  std::vector<platform::DisplayAdapter> adapters() const override {
    ++reads;
    return real_->adapters();
  }
  mutable std::atomic<int> reads{0};

 private:
  std::unique_ptr<platform::DisplaySource> real_ = platform::make_display_source();
};

TEST(MonitorSensorLinux, ABrokenUdevSocketIsReportedReopenedAndRefreshedAfter) {
  if (auto error = platform::make_display_change_watcher()->open())
    GTEST_SKIP() << "no udev monitor: " << *error;
  testing::FakeApp app;
  app.handle.manage(std::make_shared<MonitorCache>());
  auto source = std::make_shared<CountingSource>();
  MonitorSensor sensor(source, [] { return std::make_unique<BreakingWatcher>(); },
                       {.reopen_first = std::chrono::milliseconds(50)});
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(sensor.start(app.handle).has_value());
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (source->reads < 2 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(sensor.status().is_running());
  auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(sensor.stop().has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  std::istringstream text(::testing::internal::GetCapturedStderr());
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << text.str();
  EXPECT_TRUE(lines[0].starts_with("[monitor] refresh (startup): ")) << lines[0];
  EXPECT_EQ(lines[1],
            "[monitor] display watcher failed: the udev monitor's socket hung up; "
            "reopening in 50 ms");
  EXPECT_TRUE(lines[2].starts_with("[monitor] refresh (reopen): ")) << lines[2];
  EXPECT_TRUE(lines[2].ends_with(" (unchanged, no emit)")) << lines[2];
}

}  // namespace
}  // namespace quillora
