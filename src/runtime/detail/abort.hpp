#pragma once
// Abort = terminal cancellation of the task's coroutine. Every wait checks it first; a task whose
// waits keep completing at once gives up its strand now and then, so that a posted abort gets to
// run and the task stops within a few wait points.

#include <exception>

#include "runtime/task.hpp"

namespace quillora::rt::detail {

// Waits that complete without suspending before the task yields once.
inline constexpr unsigned kYieldBudget = 32;

// Throws Aborted when the current task has been aborted.
Task<void> throw_if_aborted();

// An abort as it surfaces: Aborted, or Asio's operation_aborted from an operation of its own.
bool is_abort(const std::exception_ptr& error);

}  // namespace quillora::rt::detail
