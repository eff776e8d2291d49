#include "runtime/runtime.hpp"

#include <algorithm>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "runtime/detail/abort.hpp"
#include "runtime/detail/task_state.hpp"

namespace quillora::rt {

namespace asio = boost::asio;

Runtime::Runtime(unsigned threads) : pool_(threads == 0 ? 1 : threads) {}

Runtime::~Runtime() {
  pool_.stop();
  pool_.join();
}

asio::any_io_executor Runtime::executor() { return pool_.get_executor(); }

Runtime& Runtime::global() {
  static Runtime runtime(kGlobalThreads);
  return runtime;
}

namespace {

void report(const std::exception_ptr& error) {
  std::string text = "unknown exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::fprintf(stderr, "task ended by an exception: %s\n", text.c_str());
}

// Drops the slot's handler, which holds a copy of the strand, when it runs or is destroyed by the
// pool's shutdown: either way before the pool's services go.
struct SlotClearer {
  std::shared_ptr<detail::TaskState> state;
  explicit SlotClearer(std::shared_ptr<detail::TaskState> s) : state(std::move(s)) {}
  SlotClearer(SlotClearer&& other) noexcept : state(std::move(other.state)) {}
  ~SlotClearer() {
    if (state) state->signal.slot().clear();
  }
  void operator()() {}
};

// Marks the task ended; idempotent. Runs on the task's strand, or during the pool's shutdown.
void finish(detail::TaskState& state, const std::shared_ptr<detail::TaskState>& owner,
            bool running) {
  std::vector<std::shared_ptr<detail::Waker>> joiners;
  asio::any_io_executor strand;
  {
    std::lock_guard lock(state.mutex);
    if (state.finished) return;
    state.finished = true;
    strand = std::exchange(state.strand, {});
    joiners = state.joiners.take();
  }
  state.finished_cv.notify_all();
  detail::WakerList::wake_all(joiners);
  // While the coroutine still runs its slot is in use; clear it once it has gone.
  if (running) {
    asio::post(strand, SlotClearer(owner));
  } else {
    state.signal.slot().clear();
  }
}

// Travels with the completion handler: when a pool shuts down with the task still pending, the
// handler is destroyed uncalled and this still marks the task ended.
class FinishGuard {
 public:
  explicit FinishGuard(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}
  FinishGuard(FinishGuard&& other) noexcept : state_(std::move(other.state_)) {}
  FinishGuard& operator=(FinishGuard&&) = delete;
  ~FinishGuard() {
    if (state_) finish(*state_, state_, false);
  }

  void complete(const std::exception_ptr& error) {
    if (error && !(state_->aborted.load() && detail::is_abort(error))) report(error);
    finish(*state_, state_, true);
    state_.reset();
  }

 private:
  std::shared_ptr<detail::TaskState> state_;
};

// Asio would throw its own operation_aborted (a std::exception) at every co_await once the task
// is cancelled; the run time's waits throw Aborted instead, which ordinary handlers let pass.
Task<void> run_task(Task<void> task) {
  co_await asio::this_coro::throw_if_cancelled(false);
  co_await std::move(task);
}

}  // namespace

TaskHandle spawn(Task<void> task) { return spawn(Runtime::global().executor(), std::move(task)); }

TaskHandle spawn(asio::any_io_executor ex, Task<void> task) {
  // A task spawning on its own executor gets a strand of the pool, not one inside its own.
  if (const auto* outer = ex.target<asio::strand<asio::any_io_executor>>())
    ex = outer->get_inner_executor();
  asio::any_io_executor strand = asio::make_strand(ex);
  auto state = std::make_shared<detail::TaskState>(strand);
  // The handler has no executor of its own: it completes on the strand, and the slot's handler
  // then keeps no executor copy that could outlive the pool.
  asio::co_spawn(
      strand, run_task(std::move(task)),
      asio::bind_cancellation_slot(state->signal.slot(),
                                   [guard = FinishGuard(state)](std::exception_ptr error) mutable {
                                     guard.complete(error);
                                   }));
  return TaskHandle(state);
}

Task<void> throw_if_aborted() { return detail::throw_if_aborted(); }

void TaskHandle::abort() const {
  if (!state_) return;
  state_->aborted.store(true);
  asio::any_io_executor strand;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->finished) return;
    strand = state_->strand;
  }
  asio::post(strand, [state = state_] {
    bool finished = false;
    {
      std::lock_guard lock(state->mutex);
      finished = state->finished;
    }
    // After the end the slot's handler may refer to a freed coroutine.
    if (!finished) state->signal.emit(asio::cancellation_type::terminal);
  });
}

bool TaskHandle::is_finished() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->finished;
}

Task<void> TaskHandle::join() const {
  if (!state_) co_return;
  auto state = state_;
  co_await detail::wait_until(state->mutex, state->joiners, [&] { return state->finished; });
}

bool TaskHandle::wait_for(std::chrono::milliseconds timeout) const {
  if (!state_) return true;
  std::unique_lock lock(state_->mutex);
  return state_->finished_cv.wait_for(lock, timeout, [this] { return state_->finished; });
}

}  // namespace quillora::rt
