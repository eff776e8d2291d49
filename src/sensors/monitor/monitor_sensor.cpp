/*
 * Runs the monitor sensor, which refreshes once at start and again after display changes. start
 * resets the shared watch flags, refreshes once on the calling thread, and then starts a watcher
 * thread and a debounce thread that share one MonitorWatchState through a shared pointer. The
 * watcher thread reports through a promise whether its watch opened, and start waits for that
 * answer before it starts the debounce thread. stop asks the watcher to end and joins it, then
 * sets shutdown and joins the debounce thread, so the debounce thread is told to end only once
 * nothing else can set pending or resync.
 */
#include "sensors/monitor/monitor_sensor.hpp"

#include <cstdio>
#include <system_error>

#include "common/fatal.hpp"
#include "sensors/monitor/refresh.hpp"

namespace quillora {
namespace {

constexpr const char* kPanicDuringStartup =
    "[monitor] Windows watcher thread panicked during startup: Any { .. }\n";
constexpr const char* kPanicAfterFailure =
    "[monitor] Windows watcher thread panicked after CreateWindowExW failure: Any { .. }\n";

// Turns a failure to create a thread, which std::thread reports as std::system_error, into a fatal
// error, so callers never handle a failed spawn themselves.
template <class F>
std::thread spawn_thread(F&& body) {
  try {
    return std::thread(std::forward<F>(body));
  } catch (const std::system_error& error) {
    fatal(std::string("failed to spawn thread: ") + error.what());
  }
}

// Stores a new thread where an old handle may still be; the old thread is let go, not joined.
void replace_thread(std::optional<std::thread>& slot, std::thread thread) {
  if (slot && slot->joinable()) slot->detach();
  slot = std::move(thread);
}

// The slot is emptied before the join, so it holds no handle afterwards, even when the thread had
// already ended or was not joinable.
void join_thread(std::optional<std::thread>& slot) {
  if (!slot) return;
  std::thread thread = std::move(*slot);
  slot.reset();
  if (thread.joinable()) thread.join();
}

}  // namespace

MonitorSensor::MonitorSensor(std::shared_ptr<const platform::DisplaySource> displays,
                             DisplayWatcherFactory make_watcher, MonitorSensorTimings timings)
    : displays_(std::move(displays)), make_watcher_(std::move(make_watcher)), timings_(timings) {
  if (!displays_ || !make_watcher_) fatal("monitor sensor built without its display platform");
}

// Both threads are detached rather than joined, because destroying a joinable std::thread ends the
// program; they keep running with the shared state they captured.
MonitorSensor::~MonitorSensor() {
  for (auto* slot : {&watcher_thread_, &debounce_thread_})
    if (*slot && (*slot)->joinable()) (*slot)->detach();
}

std::expected<void, std::string> MonitorSensor::start(AppHandle app) {
  if (running_.load()) return {};
  {
    // The flags are cleared before any thread starts, so a start after stop() does not find
    // shutdown or stop_watch still set, which would end the new threads at once.
    std::lock_guard lock(watch_->mutex);
    watch_->pending = false;
    watch_->shutdown = false;
    watch_->resync = false;
    watch_->stop_watch = false;
  }
  refresh_monitors_and_emit(app, *displays_, kMonitorRefreshStartup);
  auto watcher_id = start_watcher();
  // On failure the debounce thread is not started and running_ stays false, so a later start tries
  // again from the beginning.
  if (!watcher_id) return std::unexpected(std::move(watcher_id.error()));
  watcher_thread_id_ = *watcher_id;
  start_debounce(app);
  running_.store(true);
  return {};
}

std::expected<std::thread::id, std::string> MonitorSensor::start_watcher() {
  std::shared_ptr<platform::DisplayChangeWatcher> watcher = make_watcher_();
  if (!watcher) fatal("display watcher factory returned no watcher");
  MonitorWatcherContext context{watcher, watch_, std::make_shared<std::atomic<bool>>(false),
                                timings_};
  std::promise<MonitorWatcherHandshake> handshake;
  auto reply = handshake.get_future();
  // The promise moves into the thread, while the context, with its shared watcher, state and
  // failed flag, is copied in.
  std::thread thread = spawn_thread([context, promise = std::move(handshake)]() mutable {
    run_monitor_watcher_window(context, std::move(promise));
  });

  std::optional<MonitorWatcherHandshake> message;
  try {
    // get() blocks until the thread publishes its id or an error, or until it ends without setting
    // the promise, which arrives as a std::future_error for a broken promise.
    message = reply.get();
  } catch (const std::future_error&) {
    // The thread ended without a message.
  }
  if (!message) {
    // Joining here leaves no thread behind on either failure path; failed then tells whether the
    // body ended by an exception.
    thread.join();
    if (context.failed->load()) std::fputs(kPanicDuringStartup, stderr);
    return std::unexpected(std::string(kMonitorWatcherNoIdError));
  }
  if (auto* error = std::get_if<std::string>(&*message)) {
    thread.join();
    if (context.failed->load()) std::fputs(kPanicAfterFailure, stderr);
    return std::unexpected(std::move(*error));
  }
  // The watcher is kept only after a successful open, so stop() can ask this watcher to end.
  watcher_ = std::move(watcher);
  replace_thread(watcher_thread_, std::move(thread));
  return std::get<std::thread::id>(*message);
}

void MonitorSensor::start_debounce(const AppHandle& app) {
  replace_thread(debounce_thread_,
                 spawn_thread([app, displays = displays_, state = watch_, timings = timings_] {
                   run_monitor_debounce_thread(app, displays, state, timings);
                 }));
}

std::expected<void, std::string> MonitorSensor::stop() {
  if (!running_.load()) return {};
  running_.store(false);
  {
    std::lock_guard lock(watch_->mutex);
    watch_->stop_watch = true;  // ends a back-off; request_stop ends a watch
  }
  watch_->changed.notify_all();
  if (watcher_thread_) {
    watcher_->request_stop();
    join_thread(watcher_thread_);
  }
  watcher_.reset();
  {
    std::lock_guard lock(watch_->mutex);
    watch_->shutdown = true;
  }
  watch_->changed.notify_all();
  // The debounce thread is joined last, after shutdown was set under the lock and announced, so
  // its waits see the flag and return.
  join_thread(debounce_thread_);
  return {};
}

SensorStatus MonitorSensor::status() const {
  return running_.load() ? SensorStatus::running() : SensorStatus::stopped();
}

}  // namespace quillora
