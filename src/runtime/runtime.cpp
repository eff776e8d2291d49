#include "runtime/runtime.hpp"

#include <cstdio>
#include <exception>
#include <string>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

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

bool is_abort(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

void report(const std::exception_ptr& error) {
  std::string text = "unknown exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  std::fprintf(stderr, "task ended by an exception: %s\n", text.c_str());
}

// Runs on the task's strand once the coroutine has ended.
void finish(detail::TaskState& state, std::exception_ptr error) {
  if (error && !(state.aborted.load() && is_abort(error))) report(error);
  std::vector<std::shared_ptr<detail::Waker>> joiners;
  {
    std::lock_guard lock(state.mutex);
    state.finished = true;
    joiners = state.joiners.take();
  }
  state.finished_cv.notify_all();
  detail::WakerList::wake_all(joiners);
}

}  // namespace

TaskHandle spawn(Task<void> task) { return spawn(Runtime::global().executor(), std::move(task)); }

TaskHandle spawn(asio::any_io_executor ex, Task<void> task) {
  auto state = std::make_shared<detail::TaskState>(asio::make_strand(ex));
  asio::co_spawn(state->strand, std::move(task),
                 asio::bind_cancellation_slot(
                     state->signal.slot(),
                     asio::bind_executor(state->strand,
                                         [state](std::exception_ptr error) { finish(*state, error); })));
  return TaskHandle(state);
}

void TaskHandle::abort() const {
  if (!state_) return;
  state_->aborted.store(true);
  asio::post(state_->strand, [state = state_] {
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
