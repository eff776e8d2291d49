#pragma once
// Unbounded FIFO with many senders and one receiver. Sending never waits and works from any
// thread; dropping the receiver closes the channel.

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/detail/abort.hpp"
#include "runtime/detail/counted_state.hpp"
#include "runtime/detail/waker.hpp"
#include "runtime/task.hpp"

namespace quillora::rt {

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool closed = false;  // receiver closed or gone
  WakerList waiters;

  bool ready_locked() const { return !queue.empty() || senders == 0 || closed; }
  void notify_locked(std::unique_lock<std::mutex>& lock) {
    auto wakers = waiters.take();
    lock.unlock();
    WakerList::wake_all(wakers);
  }
};

}  // namespace detail

template <class T>
class UnboundedSender {
 public:
  UnboundedSender() = default;  // a sender of no channel: every send fails
  explicit UnboundedSender(std::shared_ptr<detail::ChannelState<T>> state)
      : state_(std::move(state)) {}

  // Never waits; false (value dropped) when the receiver is gone or closed.
  bool send(T value) const {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    if (state_->closed) return false;
    state_->queue.push_back(std::move(value));
    state_->notify_locked(lock);
    return true;
  }

  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }

 private:
  using State = detail::ChannelState<T>;
  // The last sender gone wakes the receiver, which then sees the channel end.
  detail::CountedState<State, &State::senders, &State::notify_locked> state_;
};

template <class T>
class UnboundedReceiver {
 public:
  enum class TryError { Empty, Disconnected };

  UnboundedReceiver() = default;  // a receiver of no channel: always disconnected
  explicit UnboundedReceiver(std::shared_ptr<detail::ChannelState<T>> state)
      : state_(std::move(state)) {}
  UnboundedReceiver(const UnboundedReceiver&) = delete;
  UnboundedReceiver& operator=(const UnboundedReceiver&) = delete;
  UnboundedReceiver(UnboundedReceiver&& other) noexcept : state_(std::move(other.state_)) {}
  UnboundedReceiver& operator=(UnboundedReceiver&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~UnboundedReceiver() { drop(); }

  // The next value; nullopt once every sender is gone (or the channel is closed) and it is empty.
  // An abort never loses a value: the value is taken only after the wait has completed.
  Task<std::optional<T>> recv() {
    for (;;) {
      co_await detail::throw_if_aborted();
      auto value = try_recv();
      if (value) co_return std::move(*value);
      if (value.error() == TryError::Disconnected) co_return std::nullopt;
      co_await wait_ready();
    }
  }

  std::expected<T, TryError> try_recv() {
    if (!state_) return std::unexpected(TryError::Disconnected);
    std::lock_guard lock(state_->mutex);
    if (!state_->queue.empty()) {
      T value = std::move(state_->queue.front());
      state_->queue.pop_front();
      return value;
    }
    if (state_->senders == 0 || state_->closed) return std::unexpected(TryError::Disconnected);
    return std::unexpected(TryError::Empty);
  }

  // A value is queued, or nothing more can arrive.
  bool ready() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->ready_locked();
  }

  Task<void> wait_ready() {
    if (!state_) {
      co_await detail::throw_if_aborted();
      co_return;
    }
    auto state = state_;
    co_await detail::wait_until(state->mutex, state->waiters,
                                [&] { return state->ready_locked(); });
  }

  // Later sends fail; queued values can still be read.
  void close() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    if (state_->closed) return;
    state_->closed = true;
    state_->notify_locked(lock);
  }

 private:
  // Closes and frees what is queued; nobody can read it any more.
  void drop() {
    close();
    if (!state_) return;
    std::deque<T> lost;
    {
      std::lock_guard lock(state_->mutex);
      lost.swap(state_->queue);
    }
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<UnboundedSender<T>, UnboundedReceiver<T>> unbounded_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {UnboundedSender<T>(state), UnboundedReceiver<T>(state)};
}

}  // namespace quillora::rt
