#pragma once
// The flags shared by the display watcher, the debounce thread, start and stop, and the bodies
// of the sensor's two threads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include "app_shell/app_handle.hpp"
#include "platform/displays.hpp"

namespace quillora {

inline constexpr std::chrono::milliseconds kMonitorSettleDelay{2000};
inline constexpr std::chrono::milliseconds kMonitorFollowupWindow{10000};
// A broken display watch is reopened after a back-off that doubles from the first to the
// longest delay.
inline constexpr std::chrono::milliseconds kMonitorReopenFirst{1000};
inline constexpr std::chrono::milliseconds kMonitorReopenLongest{60000};

struct MonitorSensorTimings {
  std::chrono::milliseconds settle = kMonitorSettleDelay;       // after the first change
  std::chrono::milliseconds followup = kMonitorFollowupWindow;  // quiet time before the follow-up
  std::chrono::milliseconds reopen_first = kMonitorReopenFirst;
  std::chrono::milliseconds reopen_longest = kMonitorReopenLongest;
};

struct MonitorWatchState {
  std::mutex mutex;
  std::condition_variable changed;
  bool pending = false;     // a display change the debounce thread has not taken yet
  bool shutdown = false;    // the debounce thread must end
  bool resync = false;      // the watch was reopened: refresh once, changes may have been missed
  bool stop_watch = false;  // the watcher thread must end, also in the middle of a back-off
};

using MonitorLock = std::unique_lock<std::mutex>;

// Timed waits counted from their start across every wake-up; they return holding the lock.
// Waits while shutdown is false.
void wait_while_running(MonitorLock& lock, MonitorWatchState& state,
                        std::chrono::milliseconds timeout);
// Waits while both shutdown and pending are false.
void wait_while_quiet(MonitorLock& lock, MonitorWatchState& state,
                      std::chrono::milliseconds timeout);

// The watcher's change notification: sets pending and wakes the debounce thread, nothing more.
void monitor_display_changed(MonitorWatchState& state);
// After a reopened watch: sets resync and wakes the debounce thread.
void monitor_watch_reopened(MonitorWatchState& state);

// The watcher thread's first message: its id once watching, or the error text.
using MonitorWatcherHandshake = std::variant<std::thread::id, std::string>;

struct MonitorWatcherContext {
  std::shared_ptr<platform::DisplayChangeWatcher> watcher;
  std::shared_ptr<MonitorWatchState> state;
  std::shared_ptr<std::atomic<bool>> failed;  // set when the body ended by an exception
  MonitorSensorTimings timings;
};

// The watcher thread: opens the watch, reports through `handshake`, then watches until stopped;
// a watch that breaks is reported and reopened after a back-off.
void run_monitor_watcher_window(MonitorWatcherContext context,
                                std::promise<MonitorWatcherHandshake> handshake);

void monitor_debounce_loop(const AppHandle& app, const platform::DisplaySource& displays,
                           MonitorWatchState& state, MonitorSensorTimings timings);
// The debounce thread: runs the loop and then releases its copy of `app`.
void run_monitor_debounce_thread(AppHandle app,
                                 std::shared_ptr<const platform::DisplaySource> displays,
                                 std::shared_ptr<MonitorWatchState> state,
                                 MonitorSensorTimings timings);

}  // namespace quillora
