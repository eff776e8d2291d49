#pragma once
// Fakes of the displays platform: a settable adapter list that records when it was read, and a
// watcher whose changes the test fires.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "platform/displays.hpp"

namespace quillora::testing {

using SteadyTime = std::chrono::steady_clock::time_point;

class FakeDisplaySource final : public platform::DisplaySource {
 public:
  std::vector<platform::DisplayAdapter> adapters() const override {
    std::lock_guard lock(mutex_);
    reads_.push_back(std::chrono::steady_clock::now());
    cv_.notify_all();
    return adapters_;
  }

  void set(std::vector<platform::DisplayAdapter> adapters) {
    std::lock_guard lock(mutex_);
    adapters_ = std::move(adapters);
  }
  std::vector<SteadyTime> reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  bool wait_for_reads(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return reads_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<platform::DisplayAdapter> adapters_;
  mutable std::vector<SteadyTime> reads_;
};

// Shared between the test and every watcher the factory makes.
struct FakeWatcherControl {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::string> open_error;
  // Results of the opens after the first (reopens); once used up, they succeed.
  std::deque<std::optional<std::string>> reopen_results;
  bool throw_on_open = false;
  int made = 0;
  int fires = 0;
  bool running = false;
  std::optional<std::string> broken;  // the running watch ends with this error
  std::vector<SteadyTime> opens;

  void fire() {
    {
      std::lock_guard lock(mutex);
      ++fires;
    }
    cv.notify_all();
  }
  // What a closed or failing descriptor does to the watch: it ends with an error.
  void break_watch(std::string error) {
    {
      std::lock_guard lock(mutex);
      broken = std::move(error);
    }
    cv.notify_all();
  }
  std::vector<SteadyTime> open_times() {
    std::lock_guard lock(mutex);
    return opens;
  }
  bool is_running() {
    std::lock_guard lock(mutex);
    return running;
  }
};

class FakeWatcher final : public platform::DisplayChangeWatcher {
 public:
  explicit FakeWatcher(std::shared_ptr<FakeWatcherControl> control)
      : control_(std::move(control)) {}

  std::optional<std::string> open() override {
    std::lock_guard lock(control_->mutex);
    if (control_->throw_on_open) throw std::runtime_error("watcher broke");
    control_->opens.push_back(std::chrono::steady_clock::now());
    if (control_->opens.size() == 1 || control_->reopen_results.empty())
      return control_->opens.size() == 1 ? control_->open_error : std::nullopt;
    auto result = control_->reopen_results.front();
    control_->reopen_results.pop_front();
    return result;
  }
  std::optional<std::string> run(const std::function<void()>& on_change) override {
    std::unique_lock lock(control_->mutex);
    control_->running = true;
    std::optional<std::string> result;
    for (;;) {
      control_->cv.wait(lock, [&] { return stop_ || control_->broken || control_->fires > 0; });
      if (stop_) break;
      if (control_->broken) {
        result = std::exchange(control_->broken, std::nullopt);
        break;
      }
      --control_->fires;
      lock.unlock();
      on_change();
      lock.lock();
    }
    control_->running = false;
    return result;
  }
  void request_stop() override {
    {
      std::lock_guard lock(control_->mutex);
      stop_ = true;
    }
    control_->cv.notify_all();
  }

 private:
  std::shared_ptr<FakeWatcherControl> control_;
  bool stop_ = false;
};

inline std::function<std::unique_ptr<platform::DisplayChangeWatcher>()> fake_watcher_factory(
    std::shared_ptr<FakeWatcherControl> control) {
  return [control] {
    {
      std::lock_guard lock(control->mutex);
      ++control->made;
    }
    return std::make_unique<FakeWatcher>(control);
  };
}

}  // namespace quillora::testing
