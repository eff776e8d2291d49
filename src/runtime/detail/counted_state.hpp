#pragma once
// The shared state behind a channel's or a watch's end, counted in one of the state's counters
// under its mutex: a copy counts once more, a move carries the count along, and when the last
// one goes `OnLast` (if any) runs with the lock held; it may release it to wake waiters.

#include <cstddef>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace quillora::rt::detail {

template <class State, std::size_t State::*Count, auto OnLast = nullptr>
class CountedState {
 public:
  CountedState() = default;  // of no state
  explicit CountedState(std::shared_ptr<State> state) : state_(std::move(state)) { attach(); }
  CountedState(const CountedState& other) : state_(other.state_) { attach(); }
  CountedState(CountedState&& other) noexcept : state_(std::move(other.state_)) {}
  CountedState& operator=(CountedState other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~CountedState() { detach(); }

  explicit operator bool() const { return state_ != nullptr; }
  State* operator->() const { return state_.get(); }
  const std::shared_ptr<State>& shared() const { return state_; }

 private:
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++((*state_).*Count);
  }
  void detach() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    if (--((*state_).*Count) == 0) {
      if constexpr (!std::is_null_pointer_v<decltype(OnLast)>) ((*state_).*OnLast)(lock);
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace quillora::rt::detail
