#pragma once
// The activity pipeline: receives every sensor payload, keeps one pending payload per kind while
// signed in, and uploads after a trailing debounce and on a fixed tick.

#include <memory>
#include <optional>

#include "activity/activity_calls.hpp"
#include "activity/detected_office.hpp"
#include "activity/heartbeat.hpp"
#include "activity/pending_slot.hpp"
#include "activity/timings.hpp"
#include "auth/auth_state.hpp"
#include "runtime/channel.hpp"
#include "runtime/time.hpp"
#include "runtime/watch.hpp"
#include "sensors/sensor.hpp"

namespace quillora {

class ApiClient;

// Queues the payload in the slot of its kind when signed in (as the latest AuthState says) and
// the filter accepts it; returns a copy of what was queued.
std::optional<SensorPayload> queue_payload(SensorPayload payload, ActivityFilter& filter,
                                           PendingSlots& slots, const SensorCacheSnapshot& snapshot,
                                           const rt::WatchReceiver<AuthState>& auth);

// Discards every message waiting in the channel.
void drain_payload_channel(rt::UnboundedReceiver<SensorPayload>& payloads);

// Forgets everything pending and empties the log (announcing it) when the log is registered.
void reset_pipeline_on_auth_change(PendingSlots& slots, LastPayloads& last_payloads,
                                   rt::Deadline& debounce_deadline, const AppHandle& app);

// Queues the sensors' cached state; true when at least one payload was queued.
bool offer_cached_snapshots(const AppHandle& app, ActivityFilter& filter, PendingSlots& slots,
                            LastPayloads& last_payloads, const rt::WatchReceiver<AuthState>& auth);

rt::Task<void> run_activity_pipeline(AppHandle app, rt::UnboundedReceiver<SensorPayload> payloads,
                                     std::shared_ptr<ActivityCalls> backend,
                                     std::shared_ptr<HeartbeatControl> heartbeat,
                                     std::shared_ptr<DetectedOfficeSink> office,
                                     rt::WatchReceiver<AuthState> auth, PipelineTimings timings);

rt::Task<void> run_activity_pipeline(AppHandle app, rt::UnboundedReceiver<SensorPayload> payloads,
                                     std::shared_ptr<ApiClient> client,
                                     std::shared_ptr<HeartbeatControl> heartbeat,
                                     std::shared_ptr<DetectedOfficeSink> office,
                                     rt::WatchReceiver<AuthState> auth);

}  // namespace quillora
