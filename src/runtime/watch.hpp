#pragma once
// A value with a version and many receivers. Receivers remember the version they have seen and
// wait for a newer one; quick successive changes merge into the latest value.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "runtime/detail/abort.hpp"
#include "runtime/detail/counted_state.hpp"
#include "runtime/detail/waker.hpp"
#include "runtime/task.hpp"

namespace quillora::rt {

// The sending side of a watch is gone.
struct Closed {
  friend bool operator==(Closed, Closed) = default;
};

namespace detail {

template <class T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}
  mutable std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  std::size_t senders = 0;
  std::size_t receivers = 0;
  WakerList waiters;

  void notify_locked(std::unique_lock<std::mutex>& lock) {
    auto wakers = waiters.take();
    lock.unlock();
    WakerList::wake_all(wakers);
  }
};

}  // namespace detail

template <class T>
class WatchReceiver;

// Copies share one sending side; the sender counts as gone when the last copy is dropped.
template <class T>
class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}

  // Stores and notifies; with no receiver it stores nothing and returns false.
  bool send(T value) {
    std::unique_lock lock(state_->mutex);
    if (state_->receivers == 0) return false;
    state_->value = std::move(value);
    ++state_->version;
    state_->notify_locked(lock);
    return true;
  }

  // Always stores; returns the old value.
  T send_replace(T value) {
    std::unique_lock lock(state_->mutex);
    T old = std::exchange(state_->value, std::move(value));
    ++state_->version;
    state_->notify_locked(lock);
    return old;
  }

  // Always stores. `modify` runs under the watch's lock: it must not touch this watch.
  void send_modify(std::function<void(T&)> modify) {
    std::unique_lock lock(state_->mutex);
    modify(state_->value);
    ++state_->version;
    state_->notify_locked(lock);
  }

  std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

  // A receiver positioned at the current version (the current value counts as seen).
  WatchReceiver<T> subscribe() const;

  T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

 private:
  using State = detail::WatchState<T>;
  // The last sender gone wakes the receivers, which then see the watch closed.
  detail::CountedState<State, &State::senders, &State::notify_locked> state_;
};

// A copy keeps the seen version of the original.
template <class T>
class WatchReceiver {
 public:
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
      : state_(std::move(state)), seen_(seen) {}

  // The current value; does not mark it seen.
  T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // The current value, marked seen.
  T borrow_and_update() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }

  void mark_seen() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
  }

  // Closed when the sender is gone.
  std::expected<bool, Closed> has_changed() const {
    std::lock_guard lock(state_->mutex);
    if (state_->senders == 0) return std::unexpected(Closed{});
    return state_->version != seen_;
  }

  // Waits for a version newer than the seen one: true. False when the sender is gone and nothing
  // newer is there. Does not mark the new version seen.
  Task<bool> changed() {
    co_await wait_ready();
    std::lock_guard lock(state_->mutex);
    co_return state_->version != seen_;
  }

  // A newer version is there or the sender is gone.
  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return ready_locked();
  }

  Task<void> wait_ready() {
    auto state = state_.shared();
    co_await detail::wait_until(state->mutex, state->waiters, [this] { return ready_locked(); });
  }

 private:
  bool ready_locked() const { return state_->version != seen_ || state_->senders == 0; }
  using State = detail::WatchState<T>;
  detail::CountedState<State, &State::receivers> state_;
  std::uint64_t seen_ = 0;
};

template <class T>
WatchReceiver<T> WatchSender<T>::subscribe() const {
  std::uint64_t version = 0;
  {
    std::lock_guard lock(state_->mutex);
    version = state_->version;
  }
  return WatchReceiver<T>(state_.shared(), version);
}

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch_channel(T initial) {
  auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
  WatchSender<T> sender(state);
  WatchReceiver<T> receiver(state, 0);
  return {std::move(sender), std::move(receiver)};
}

}  // namespace quillora::rt
