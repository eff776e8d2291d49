#pragma once
// Abort = terminal cancellation of the task's coroutine. Every wait checks it first; a task whose
// waits keep completing at once gives up its strand now and then, so that a posted abort gets to
// run and the task stops within a few wait points.

#include "runtime/task.hpp"

namespace quillora::rt::detail {

// Waits that complete without suspending before the task yields once.
inline constexpr unsigned kYieldBudget = 32;

// Throws operation_aborted when the current task has been aborted.
Task<void> throw_if_aborted();

}  // namespace quillora::rt::detail
