#pragma once
// An unbounded channel of empty messages for plain threads: any number of senders, one
// receiver with a blocking receive (with and without a time limit) that reports when every
// sender is gone.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

#include "runtime/detail/counted_state.hpp"

namespace quillora::rt {

namespace detail {
struct TriggerState {
  std::mutex mutex;
  std::condition_variable cv;
  std::size_t pending = 0;
  std::size_t senders = 0;
  bool receiver_alive = true;

  void notify_locked(std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    cv.notify_one();
  }
};
}  // namespace detail

class TriggerSender {
 public:
  TriggerSender() = default;
  explicit TriggerSender(std::shared_ptr<detail::TriggerState> state) : state_(std::move(state)) {}

  // Never waits; false when the receiver is gone.
  bool send() const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      ++state_->pending;
    }
    state_->cv.notify_one();
    return true;
  }

 private:
  using State = detail::TriggerState;
  // The last sender gone wakes the receiver, which then sees the channel end.
  detail::CountedState<State, &State::senders, &State::notify_locked> state_;
};

enum class TriggerRecv { Message, TimedOut, Disconnected };

class TriggerReceiver {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TriggerReceiver(std::shared_ptr<detail::TriggerState> state)
      : state_(std::move(state)) {}
  TriggerReceiver(TriggerReceiver&&) noexcept = default;
  TriggerReceiver& operator=(TriggerReceiver&&) noexcept = default;
  TriggerReceiver(const TriggerReceiver&) = delete;
  TriggerReceiver& operator=(const TriggerReceiver&) = delete;
  ~TriggerReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
  }

  // Queued messages are still delivered after the last sender left.
  TriggerRecv recv() {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->pending > 0 || state_->senders == 0; });
    return take();
  }
  TriggerRecv recv_until(Clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    if (!state_->cv.wait_until(lock, deadline,
                               [&] { return state_->pending > 0 || state_->senders == 0; }))
      return TriggerRecv::TimedOut;
    return take();
  }

 private:
  TriggerRecv take() {
    if (state_->pending == 0) return TriggerRecv::Disconnected;
    --state_->pending;
    return TriggerRecv::Message;
  }

  std::shared_ptr<detail::TriggerState> state_;
};

inline std::pair<TriggerSender, TriggerReceiver> trigger_channel() {
  auto state = std::make_shared<detail::TriggerState>();
  return {TriggerSender(state), TriggerReceiver(state)};
}

}  // namespace quillora::rt
