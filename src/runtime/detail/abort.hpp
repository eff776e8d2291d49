#pragma once
// Abort = terminal cancellation of the task's coroutine. Every wait checks it first so that a
// task whose waits complete at once still stops at its next wait point.

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/task.hpp"

namespace quillora::rt::detail {

// Throws operation_aborted when the current task has been aborted.
inline Task<void> throw_if_aborted() {
  auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none) {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
}

}  // namespace quillora::rt::detail
