#pragma once
// The monitor sensor: refreshes the monitor cache at start and after display changes.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "sensors/monitor/monitor_watch.hpp"
#include "sensors/sensor.hpp"

namespace quillora {

using DisplayWatcherFactory = std::function<std::unique_ptr<platform::DisplayChangeWatcher>()>;

inline constexpr const char* kMonitorWatcherNoIdError =
    "Windows monitor watcher thread exited before publishing its thread ID";

class MonitorSensor final : public Sensor {
 public:
  MonitorSensor(std::shared_ptr<const platform::DisplaySource> displays,
                DisplayWatcherFactory make_watcher, MonitorSensorTimings timings = {});
  // Releasing the sensor does not stop it: its threads carry on with what they hold.
  ~MonitorSensor() override;
  MonitorSensor(const MonitorSensor&) = delete;
  MonitorSensor& operator=(const MonitorSensor&) = delete;

  std::string id() const override { return "monitor"; }
  std::string name() const override { return "Monitor Sensor"; }
  // Not to be called concurrently with stop() or itself; status() is safe from any thread.
  std::expected<void, std::string> start(AppHandle app) override;
  std::expected<void, std::string> stop() override;
  SensorStatus status() const override;

 private:
  std::expected<std::thread::id, std::string> start_watcher();
  void start_debounce(const AppHandle& app);

  std::shared_ptr<const platform::DisplaySource> displays_;
  DisplayWatcherFactory make_watcher_;
  MonitorSensorTimings timings_;
  std::shared_ptr<MonitorWatchState> watch_ = std::make_shared<MonitorWatchState>();

  std::optional<std::thread> debounce_thread_;
  std::optional<std::thread> watcher_thread_;
  std::thread::id watcher_thread_id_;
  std::shared_ptr<platform::DisplayChangeWatcher> watcher_;
  std::atomic<bool> running_{false};
};

}  // namespace quillora
