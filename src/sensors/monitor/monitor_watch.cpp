#include "sensors/monitor/monitor_watch.hpp"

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

void run_monitor_watcher_window(MonitorWatcherContext context,
                                std::promise<MonitorWatcherHandshake> handshake) {
  try {
    if (auto error = context.watcher->open()) {
      handshake.set_value(std::move(*error));
      return;
    }
    handshake.set_value(std::this_thread::get_id());
    auto state = context.state;
    context.watcher->run([state] { monitor_display_changed(*state); });
  } catch (...) {
    // The promise, if still unset, breaks when it goes out of scope: start sees no message.
    context.failed->store(true);
  }
}

namespace {

// Step 1: wait for a change; false when the thread must end.
bool wait_for_change(MonitorWatchState& state) {
  MonitorLock lock(state.mutex);
  state.changed.wait(lock, [&] { return state.shutdown || state.pending; });
  if (state.shutdown) return false;
  state.pending = false;
  return true;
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
  while (wait_for_change(state)) {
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
