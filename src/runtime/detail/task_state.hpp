#pragma once
// Shared between a spawned task's completion handler and its handles.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <condition_variable>
#include <mutex>

#include "runtime/detail/waker.hpp"

namespace quillora::rt::detail {

struct TaskState {
  explicit TaskState(boost::asio::any_io_executor ex) : strand(std::move(ex)) {}

  boost::asio::cancellation_signal signal;  // emitted only on the strand
  std::atomic<bool> aborted{false};

  std::mutex mutex;  // guards the members below
  // Dropped at the end: a handle may outlive the pool, and an executor must not.
  boost::asio::any_io_executor strand;
  std::condition_variable finished_cv;
  bool finished = false;
  WakerList joiners;
};

}  // namespace quillora::rt::detail
