/*
 * Declares the network sensor, its per-instance timings and what it owns across start and stop:
 * the notifier holding the operating-system registrations, the debounce and verify-poll threads,
 * and the stop state shared with the poll thread.
 */
#pragma once
// The network sensor: caches the network snapshot and refreshes it after every change.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "platform/network.hpp"
#include "sensors/network/network_notifier.hpp"
#include "sensors/network/network_threads.hpp"
#include "sensors/sensor.hpp"

namespace quillora {

// This is how long shutdown waits between checks for callbacks still in flight.
inline constexpr std::chrono::milliseconds kNetworkShutdownWaitStep{100};

// Each field defaults to the threads' constants. Other values change the debounce quiet time, the
// poll period and the shutdown wait step for one sensor.
struct NetworkSensorTimings {
  std::chrono::milliseconds debounce_quiet = kNetworkDebounceQuiet;
  std::chrono::milliseconds verify_poll = kNetworkVerifyPollInterval;
  std::chrono::milliseconds shutdown_wait_step = kNetworkShutdownWaitStep;
};

class NetworkSensor : public Sensor {
 public:
  explicit NetworkSensor(std::shared_ptr<NetworkPlatform> platform,
                         NetworkSensorTimings timings = {});
  ~NetworkSensor() override;
  NetworkSensor(const NetworkSensor&) = delete;
  NetworkSensor& operator=(const NetworkSensor&) = delete;

  std::string id() const override { return "network"; }
  std::string name() const override { return "Network Sensor"; }
  std::expected<void, std::string> start(AppHandle app) override;
  std::expected<void, std::string> stop() override;
  SensorStatus status() const override;

 private:
  std::expected<std::unique_ptr<NetworkNotifier>, std::string> register_notifications(
      rt::TriggerSender trigger);

  std::shared_ptr<NetworkPlatform> platform_;
  NetworkSensorTimings timings_;
  // It is created once and shared by pointer, so the poll thread's copy keeps it alive. start
  // clears stop so the same object serves every run.
  std::shared_ptr<NetworkStopState> stop_state_ = std::make_shared<NetworkStopState>();
  std::optional<std::thread> debounce_;
  std::unique_ptr<NetworkNotifier> notifier_;
  std::optional<std::thread> verify_poll_;
  // Set only at the end of a successful start. stop checks it first.
  std::atomic<bool> running_{false};
};

}  // namespace quillora
