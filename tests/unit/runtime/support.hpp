#pragma once
// Helpers for the run-time tests: run a task with a time limit, and spot a destroyed frame.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "runtime/runtime.hpp"

namespace quillora::rt::testing {

using namespace std::chrono_literals;

// Far longer than any test needs; only a hang reaches it.
inline constexpr std::chrono::milliseconds kHangLimit = 10s;

// Sets `flag` when destroyed; lives in a coroutine frame to show the frame was destroyed.
struct FrameGuard {
  std::shared_ptr<std::atomic<bool>> flag;
  ~FrameGuard() { flag->store(true); }
};

inline std::shared_ptr<std::atomic<bool>> make_flag() {
  return std::make_shared<std::atomic<bool>>(false);
}

// Spawns `task` on the global pool and waits for it; fails the test on a hang.
inline void run(Task<void> task) {
  auto handle = spawn(std::move(task));
  ASSERT_TRUE(handle.wait_for(kHangLimit)) << "task did not end";
}

// Polls `cond` (a test-side wait only) until true or the hang limit passes.
template <class Cond>
bool eventually(Cond cond) {
  auto until = std::chrono::steady_clock::now() + kHangLimit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return cond();
}

}  // namespace quillora::rt::testing
