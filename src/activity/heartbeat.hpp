#pragma once
// The heartbeat: while the backend reports an office, tell it every period that we are present.

#include <cstdint>
#include <memory>

#include "activity/activity_calls.hpp"
#include "activity/timings.hpp"
#include "auth/auth_state.hpp"
#include "runtime/channel.hpp"
#include "runtime/task.hpp"
#include "runtime/watch.hpp"

namespace quillora {

class ApiClient;

enum class HeartbeatCommand : std::uint8_t { Start = 0, Stop = 1 };

// Never blocks, never fails: once the supervisor has ended, commands are dropped.
class HeartbeatControl {
 public:
  virtual ~HeartbeatControl() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
};

// Sends one heartbeat per period; retries Transient failures within the retry window.
rt::Task<void> heartbeat_task(std::shared_ptr<ActivityCalls> backend, HeartbeatTimings timings);

// Owns at most one heartbeat task; Stop and every AuthState change abort it.
rt::Task<void> heartbeat_supervisor(std::shared_ptr<ActivityCalls> backend,
                                    rt::UnboundedReceiver<HeartbeatCommand> commands,
                                    rt::WatchReceiver<AuthState> auth, HeartbeatTimings timings);

std::shared_ptr<HeartbeatControl> spawn_heartbeat_supervisor(std::shared_ptr<ActivityCalls> backend,
                                                             rt::WatchReceiver<AuthState> auth,
                                                             HeartbeatTimings timings);
std::shared_ptr<HeartbeatControl> spawn_heartbeat_supervisor(std::shared_ptr<ApiClient> client,
                                                             rt::WatchReceiver<AuthState> auth);

}  // namespace quillora
