#include "sensors/monitor/monitor_watch.hpp"

#include <algorithm>
#include <cstdio>

#include "sensors/monitor/refresh.hpp"

namespace quillora {

void wait_while_running(MonitorLock& lock, MonitorWatchState& state,
                        std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  state.changed.wait_until(lock, deadline, [&] { return state.shutdown; });
}

void wait_while_quiet(MonitorLock& lock, MonitorWatchState& state,
                      std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  state.changed.wait_until(lock, deadline, [&] { return state.shutdown || state.pending; });
}

void monitor_display_changed(MonitorWatchState& state) {
  {
    std::lock_guard lock(state.mutex);
    state.pending = true;
  }
  state.changed.notify_all();
}

void monitor_watch_reopened(MonitorWatchState& state) {
  {
    std::lock_guard lock(state.mutex);
    state.resync = true;
  }
  state.changed.notify_all();
}

namespace {

std::string delay_text(std::chrono::milliseconds delay) {
  if (delay.count() % 1000 == 0) return std::to_string(delay.count() / 1000) + " s";
  return std::to_string(delay.count()) + " ms";
}

// One back-off; false when the watcher thread must end instead.
bool back_off(MonitorWatchState& state, std::chrono::milliseconds delay) {
  MonitorLock lock(state.mutex);
  return !state.changed.wait_for(lock, delay, [&] { return state.stop_watch; });
}

void watch_until_stopped(platform::DisplayChangeWatcher& watcher,
                         const std::shared_ptr<MonitorWatchState>& state,
                         MonitorSensorTimings timings) {
  auto delay = timings.reopen_first;
  for (;;) {
    const auto began = std::chrono::steady_clock::now();
    auto failure = watcher.run([state] { monitor_display_changed(*state); });
    if (!failure) return;
    // A watch that held for the longest delay starts the back-off afresh; one that keeps
    // breaking right after each reopen goes on backing off.
    if (std::chrono::steady_clock::now() - began >= timings.reopen_longest)
      delay = timings.reopen_first;
    std::fprintf(stderr, "[monitor] display watcher failed: %s; reopening in %s\n",
                 failure->c_str(), delay_text(delay).c_str());
    for (;;) {
      if (!back_off(*state, delay)) return;
      auto error = watcher.open();
      delay = std::min(delay * 2, timings.reopen_longest);
      if (!error) break;
      std::fprintf(stderr, "[monitor] reopening the display watcher failed: %s; next try in %s\n",
                   error->c_str(), delay_text(delay).c_str());
    }
    monitor_watch_reopened(*state);
  }
}

}  // namespace

void run_monitor_watcher_window(MonitorWatcherContext context,
                                std::promise<MonitorWatcherHandshake> handshake) {
  try {
    if (auto error = context.watcher->open()) {
      handshake.set_value(std::move(*error));
      return;
    }
    handshake.set_value(std::this_thread::get_id());
    watch_until_stopped(*context.watcher, context.state, context.timings);
  } catch (...) {
    // The promise, if still unset, breaks when it goes out of scope: start sees no message.
    context.failed->store(true);
  }
}

namespace {

enum class Wake { Change, Reopened, Shutdown };

// Step 1: wait for a change or a reopened watch.
Wake wait_for_change(MonitorWatchState& state) {
  MonitorLock lock(state.mutex);
  state.changed.wait(lock, [&] { return state.shutdown || state.pending || state.resync; });
  if (state.shutdown) return Wake::Shutdown;
  if (state.resync) {
    // A change that is pending as well keeps its own settle and follow-up.
    state.resync = false;
    return Wake::Reopened;
  }
  state.pending = false;
  return Wake::Change;
}

// Step 2: a fixed settle time; the changes that arrive meanwhile are absorbed.
bool settle(MonitorWatchState& state, std::chrono::milliseconds duration) {
  MonitorLock lock(state.mutex);
  wait_while_running(lock, state, duration);
  if (state.shutdown) return false;
  state.pending = false;
  return true;
}

// Step 4: wait until a whole window passes without a change.
bool wait_for_quiet_window(MonitorWatchState& state, std::chrono::milliseconds window) {
  MonitorLock lock(state.mutex);
  for (;;) {
    wait_while_quiet(lock, state, window);
    if (state.shutdown) return false;
    if (!state.pending) return true;
    state.pending = false;
  }
}

}  // namespace

void monitor_debounce_loop(const AppHandle& app, const platform::DisplaySource& displays,
                           MonitorWatchState& state, MonitorSensorTimings timings) {
  for (;;) {
    const Wake wake = wait_for_change(state);
    if (wake == Wake::Shutdown) return;
    if (wake == Wake::Reopened) {
      refresh_monitors_and_emit(app, displays, kMonitorRefreshReopen);
      continue;
    }
    if (!settle(state, timings.settle)) return;
    refresh_monitors_and_emit(app, displays, kMonitorRefreshCallback);
    if (!wait_for_quiet_window(state, timings.followup)) return;
    refresh_monitors_and_emit(app, displays, kMonitorRefreshFollowup);
  }
}

void run_monitor_debounce_thread(AppHandle app,
                                 std::shared_ptr<const platform::DisplaySource> displays,
                                 std::shared_ptr<MonitorWatchState> state,
                                 MonitorSensorTimings timings) {
  monitor_debounce_loop(app, *displays, *state, timings);
}

}  // namespace quillora
