/*
 * Runs the periodic presence heartbeat under a supervisor that owns at most one heartbeat task.
 * Callers drive it through the returned HeartbeatControl, which only pushes Start or Stop onto an
 * unbounded channel. The supervisor waits fairly on that channel and on auth changes, spawns the
 * task on Start when none runs, and aborts it on Stop, on any auth change and when either source
 * goes away. Each period the task runs one cycle that retries transient failures with doubling
 * backoff until a retry window closes.
 */
#include "activity/heartbeat.hpp"

#include <algorithm>
#include <optional>

#include "runtime/runtime.hpp"
#include "runtime/select.hpp"
#include "runtime/time.hpp"

namespace quillora {
namespace {

class CommandSender final : public HeartbeatControl {
 public:
  explicit CommandSender(rt::UnboundedSender<HeartbeatCommand> sender)
      : sender_(std::move(sender)) {}
  void start() override { (void)sender_.send(HeartbeatCommand::Start); }
  void stop() override { (void)sender_.send(HeartbeatCommand::Stop); }

 private:
  rt::UnboundedSender<HeartbeatCommand> sender_;
};

// One heartbeat with its retries; every attempt carries the same capture time.
rt::Task<void> heartbeat_cycle(ActivityCalls& backend, const HeartbeatTimings& timings) {
  const UtcTime captured_at = utc_now();
  const auto deadline = rt::Clock::now() + timings.retry_window;
  auto backoff = timings.first_backoff;
  for (;;) {
    auto outcome = co_await backend.send_heartbeat(captured_at);
    // Success and every non-transient error end the cycle at once; only Transient failures are
    // retried.
    if (outcome || outcome.error().kind != CallError::Kind::Transient) co_return;
    const auto now = rt::Clock::now();
    if (now >= deadline) co_return;
    // Example with first_backoff 1s and backoff_cap 4s: the waits run 1s, 2s, 4s, 4s and so on,
    // each clipped to the time left before the deadline, after which the cycle gives up.
    co_await rt::sleep_for(std::min(backoff, deadline - now));
    backoff = std::min(backoff * 2, timings.backoff_cap);
  }
}

void abort_task(std::optional<rt::TaskHandle>& task) {
  if (task) task->abort();
  // Reset after abort so the next Start sees no task and spawns a fresh one.
  task.reset();
}

}  // namespace

rt::Task<void> heartbeat_task(std::shared_ptr<ActivityCalls> backend, HeartbeatTimings timings) {
  rt::Interval interval(timings.period, rt::MissedTicks::Delay);
  co_await interval.tick();  // the first tick is immediate and sends nothing
  for (;;) {
    co_await interval.tick();
    co_await heartbeat_cycle(*backend, timings);
  }
}

rt::Task<void> heartbeat_supervisor(std::shared_ptr<ActivityCalls> backend,
                                    rt::UnboundedReceiver<HeartbeatCommand> commands,
                                    rt::WatchReceiver<AuthState> auth, HeartbeatTimings timings) {
  auth.mark_seen();
  std::optional<rt::TaskHandle> task;
  for (;;) {
    const auto chosen = co_await rt::select(rt::SelectOrder::Fair, commands, auth);
    if (chosen == 0) {
      auto command = commands.try_recv();
      if (!command) {
        if (command.error() == rt::UnboundedReceiver<HeartbeatCommand>::TryError::Empty) continue;
        break;  // every control is gone
      }
      if (*command == HeartbeatCommand::Stop) {
        abort_task(task);
      } else if (!task) {
        // A Start while a task runs is ignored, so duplicate Starts never create a second
        // heartbeat.
        task = rt::spawn(heartbeat_task(backend, timings));
      }
    } else {
      if (!auth.has_changed()) break;  // the sender is gone
      auth.mark_seen();
      // The heartbeat is not restarted here; it stays off until the next Start command.
      abort_task(task);
    }
  }
  abort_task(task);
}

std::shared_ptr<HeartbeatControl> spawn_heartbeat_supervisor(std::shared_ptr<ActivityCalls> backend,
                                                             rt::WatchReceiver<AuthState> auth,
                                                             HeartbeatTimings timings) {
  auto [sender, receiver] = rt::unbounded_channel<HeartbeatCommand>();
  rt::spawn(
      heartbeat_supervisor(std::move(backend), std::move(receiver), std::move(auth), timings));
  return std::make_shared<CommandSender>(std::move(sender));
}

}  // namespace quillora
