#pragma once
// What every change callback reaches: the trigger, and the count of callbacks in flight that
// the shutdown waits for.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace quillora {

struct CallbackContext {
  std::shared_ptr<std::atomic<bool>> stopped;
  std::mutex trigger_mutex;
  std::function<void()> trigger;  // sends one tick and ignores a failed send
  std::atomic<std::size_t> in_flight{0};
  std::mutex mutex;
  std::condition_variable cv;
};

// Counts the callback out on every way out and wakes the shutdown at zero.
class InFlightGuard {
 public:
  explicit InFlightGuard(CallbackContext& context) : context_(context) {}
  InFlightGuard(const InFlightGuard&) = delete;
  InFlightGuard& operator=(const InFlightGuard&) = delete;
  ~InFlightGuard();

 private:
  CallbackContext& context_;
};

// The common part of every callback: count in, check the stopped flag, call the trigger.
void notify_trigger(CallbackContext* context);
// Route and interface changes of either family.
void mib_notification_thunk(CallbackContext* context);
// Wi-Fi connection events.
void wlan_notification_thunk(CallbackContext* context);

}  // namespace quillora
