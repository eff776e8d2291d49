#pragma once
// One waiting coroutine. The notifier may run on any thread; the wake-up is posted to the
// waiter's own executor (its strand), and the posted work keeps the waker alive, so a wake that
// arrives after the waiter has gone touches nothing freed.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/detail/abort.hpp"
#include "runtime/task.hpp"

namespace quillora::rt::detail {

class Waker : public std::enable_shared_from_this<Waker> {
 public:
  explicit Waker(boost::asio::any_io_executor ex);

  // A waker on the calling coroutine's executor.
  static Task<std::shared_ptr<Waker>> make();

  // Any thread; only the first call has an effect.
  void wake();
  bool woken() const { return woken_.load(std::memory_order_acquire); }

  // Completes when woken or when `due` has passed; throws operation_aborted when the task is
  // aborted. Called on the executor the waker was made with.
  Task<void> wait(Clock::time_point due = Clock::time_point::max());

 private:
  boost::asio::steady_timer timer_;
  std::atomic<bool> woken_{false};
};

// The wakers parked on one piece of shared state; guarded by the owner's mutex.
class WakerList {
 public:
  void add(std::shared_ptr<Waker> w) { wakers_.push_back(std::move(w)); }
  void remove(const Waker* w);
  // Takes every parked waker; call wake_all() on the result after unlocking.
  std::vector<std::shared_ptr<Waker>> take() { return std::exchange(wakers_, {}); }
  static void wake_all(const std::vector<std::shared_ptr<Waker>>& wakers);

 private:
  std::vector<std::shared_ptr<Waker>> wakers_;
};

// Parks the calling coroutine until `ready()` holds. `ready` is evaluated with `mutex` held and
// the waker is registered under the same lock, so a notification cannot slip in between.
template <class Ready>
Task<void> wait_until(std::mutex& mutex, WakerList& list, Ready ready) {
  for (;;) {
    co_await throw_if_aborted();
    auto waker = co_await Waker::make();
    {
      std::lock_guard lock(mutex);
      if (ready()) co_return;
      list.add(waker);
    }
    struct Unpark {
      std::mutex& m;
      WakerList& l;
      const Waker* w;
      ~Unpark() {
        std::lock_guard lock(m);
        l.remove(w);
      }
    } unpark{mutex, list, waker.get()};
    co_await waker->wait();
  }
}

}  // namespace quillora::rt::detail
