// The monitor sensor on this machine's DRM tree and udev.
#include <gtest/gtest.h>

#include <chrono>

#include "sensors/monitor/monitor_cache.hpp"
#include "sensors/monitor/monitor_sensor.hpp"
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
  EXPECT_TRUE(cached_monitor_result(*cache).has_value());
  EXPECT_EQ(app.backend->events("monitors-updated").size(), 1u);
  auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(sensor.stop().has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  auto lines = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(lines.starts_with("[monitor] refresh (startup): ")) << lines;
  EXPECT_FALSE(sensor.status().is_running());
}

}  // namespace
}  // namespace quillora
