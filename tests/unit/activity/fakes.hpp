/*
 * Test doubles for the activity upload's collaborators. `ScriptedCalls` answers each backend call
 * from a FIFO script of steps, falling back to success (activity with no office) or to a settable
 * heartbeat default, and records each call with its arrival time before answering. A step's
 * `during` runs as the call arrives and its `delay` holds the answer open, so a test can act while
 * the upload is waiting. `RecordingHeartbeat` and `RecordingOfficeSink` write into one shared
 * `Journal`, so a test sees the heartbeat's stops and starts and the office updates in a single
 * order.
 */
#pragma once
// Scripted stand-ins for the backend calls, the heartbeat control and the office sink, and a
// journal that records the order in which the upload talks to them.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "activity/activity_calls.hpp"
#include "activity/detected_office.hpp"
#include "activity/heartbeat.hpp"
#include "runtime/time.hpp"

namespace quillora::testing {

// Shared record of "stop", "start", "office:<uuid>", "office:none" in call order.
class Journal {
 public:
  // Safe to call from any thread; lines keep the order in which the lock was taken.
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class RecordingHeartbeat final : public HeartbeatControl {
 public:
  explicit RecordingHeartbeat(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  void start() override { journal_->add("start"); }
  void stop() override { journal_->add("stop"); }

 private:
  std::shared_ptr<Journal> journal_;
};

class RecordingOfficeSink final : public DetectedOfficeSink {
 public:
  explicit RecordingOfficeSink(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  void set(std::optional<DetectedOffice> office) override {
    journal_->add(office ? "office:" + office->uuid : std::string("office:none"));
  }

 private:
  std::shared_ptr<Journal> journal_;
};

// `at` is when the call arrived on `rt::Clock`; `captured_at` is the time the caller passed in.
struct ActivityCall {
  rt::Clock::time_point at;
  UtcTime captured_at;
  std::vector<NetworkActivityItem> networks;
  std::vector<MonitorActivityItem> monitors;
};

struct HeartbeatCall {
  rt::Clock::time_point at;
  UtcTime captured_at;
};

// One scripted answer: optionally held for `delay`, with `during` run while the call is open.
template <class Outcome>
struct Step {
  Outcome outcome;
  rt::Clock::duration delay{};
  // Runs when the call arrives, before any delay.
  std::function<void()> during;
};

class ScriptedCalls final : public ActivityCalls {
 public:
  using ActivityStep = Step<ActivityOutcome>;
  using HeartbeatStep = Step<HeartbeatOutcome>;

  // Unscripted calls succeed at once (activity without an office).
  void script_activity(ActivityStep step) {
    std::lock_guard lock(mutex_);
    activity_script_.push_back(std::move(step));
  }
  void script_heartbeat(HeartbeatStep step) {
    std::lock_guard lock(mutex_);
    heartbeat_script_.push_back(std::move(step));
  }
  // Every unscripted heartbeat answers this.
  void heartbeat_default(HeartbeatOutcome outcome) {
    std::lock_guard lock(mutex_);
    heartbeat_default_ = std::move(outcome);
  }

  rt::Task<ActivityOutcome> send_activity(UtcTime captured_at,
                                          std::vector<NetworkActivityItem> networks,
                                          std::vector<MonitorActivityItem> monitors) override {
    // The step is taken before the call is recorded, so a test woken by `wait_activity_calls`
    // finds it already consumed.
    auto step = next(activity_script_, ActivityStep{ActivityOutcome{std::nullopt}, {}, {}});
    {
      std::lock_guard lock(mutex_);
      activity_calls_.push_back(
          {rt::Clock::now(), captured_at, std::move(networks), std::move(monitors)});
    }
    cv_.notify_all();
    co_return co_await answer(std::move(step));
  }

  rt::Task<HeartbeatOutcome> send_heartbeat(UtcTime captured_at) override {
    // The default is read at each call, so changing it affects only later heartbeats.
    HeartbeatStep fallback;
    {
      std::lock_guard lock(mutex_);
      fallback.outcome = heartbeat_default_;
    }
    auto step = next(heartbeat_script_, std::move(fallback));
    {
      std::lock_guard lock(mutex_);
      heartbeat_calls_.push_back({rt::Clock::now(), captured_at});
    }
    cv_.notify_all();
    co_return co_await answer(std::move(step));
  }

  std::vector<ActivityCall> activity_calls() const {
    std::lock_guard lock(mutex_);
    return activity_calls_;
  }
  std::vector<HeartbeatCall> heartbeat_calls() const {
    std::lock_guard lock(mutex_);
    return heartbeat_calls_;
  }
  bool wait_activity_calls(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return activity_calls_.size() >= n; });
  }
  bool wait_heartbeat_calls(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return heartbeat_calls_.size() >= n; });
  }

 private:
  template <class S>
  S next(std::deque<S>& script, S fallback) {
    std::lock_guard lock(mutex_);
    if (script.empty()) return fallback;
    S step = std::move(script.front());
    script.pop_front();
    return step;
  }

  template <class Outcome>
  static rt::Task<Outcome> answer(Step<Outcome> step) {
    if (step.during) step.during();
    // With no delay, the outcome is returned without sleeping.
    if (step.delay > rt::Clock::duration::zero()) co_await rt::sleep_for(step.delay);
    co_return std::move(step.outcome);
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::deque<ActivityStep> activity_script_;
  std::deque<HeartbeatStep> heartbeat_script_;
  // Value-initialised; used for every heartbeat until `heartbeat_default` is called.
  HeartbeatOutcome heartbeat_default_{};
  std::vector<ActivityCall> activity_calls_;
  std::vector<HeartbeatCall> heartbeat_calls_;
};

}  // namespace quillora::testing
