#pragma once
// The one way onto the GTK main thread: work is queued on the default GLib main context. A call
// made on the main thread itself runs at once where the caller needs its result.

#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

namespace quillora::shell {

class MainThread {
 public:
  // The calling thread becomes the main thread.
  MainThread();

  [[nodiscard]] bool is_current() const { return std::this_thread::get_id() == id_; }

  // Queues `work` for the main thread; never runs it inline. Dropped once the loop has ended.
  void post(std::function<void()> work) const;
  // Runs `work` now when on the main thread, else queues it.
  void invoke(std::function<void()> work) const;

  // Runs `work` on the main thread and waits for its result (at once when already there).
  template <class T>
  std::expected<T, std::string> call(std::function<std::expected<T, std::string>()> work) const {
    if (is_current()) return work();
    if (closed()) return std::unexpected(std::string("the event loop is not running"));
    auto promise = std::make_shared<std::promise<std::expected<T, std::string>>>();
    auto future = promise->get_future();
    post([promise, work = std::move(work)] { promise->set_value(work()); });
    // Work queued just before the loop ended never runs: look at the flag now and then.
    while (future.wait_for(kClosedPoll) != std::future_status::ready)
      if (closed()) return std::unexpected(std::string("the event loop is not running"));
    return future.get();
  }

  // After the loop has ended nothing posted runs; blocked callers get an error.
  void close() const;
  [[nodiscard]] bool closed() const;

  struct State;  // shared with the queued jobs

 private:
  static constexpr std::chrono::milliseconds kClosedPoll{100};
  std::thread::id id_;
  std::shared_ptr<State> state_;
};

}  // namespace quillora::shell
