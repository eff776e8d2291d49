/*
 * Drives activity reporting as one loop over four waits: auth changes, incoming sensor payloads, a
 * debounce deadline and a fixed tick. Accepted payloads land in one slot per kind, replacing older
 * ones, and each acceptance pushes the debounce deadline out. When it fires or the tick comes,
 * upload_activity is awaited inline, so no other wait is served during an upload. An auth change
 * discards waiting channel messages, pending slots and the log, then re-offers the sensors' cached
 * state when signed in.
 */
#include "activity/pipeline.hpp"

#include "activity/sensor_caches.hpp"
#include "activity/upload.hpp"
#include "runtime/select.hpp"

namespace quillora {
namespace {

// What one accepted payload changes: its copy becomes the latest of its kind.
void remember(LastPayloads& last_payloads, SensorPayload copy) {
  const auto kind = payload_kind(copy);
  last_payloads.insert_or_assign(kind, std::move(copy));
}

// Indices of the pipeline's waits, in the fixed order they are examined.
enum Branch : std::size_t { kAuth = 0, kPayload = 1, kDebounce = 2, kTick = 3 };

}  // namespace

std::optional<SensorPayload> queue_payload(SensorPayload payload, ActivityFilter& filter,
                                           PendingSlots& slots, const SensorCacheSnapshot& snapshot,
                                           const rt::WatchReceiver<AuthState>& auth) {
  // Signed-out or rejected payloads are dropped, as is a kind with no slot; the caller then
  // neither remembers it nor moves the debounce.
  if (!auth.borrow().signed_in || !filter.accept(payload, snapshot)) return std::nullopt;
  auto slot = slots.find(payload_kind(payload));
  if (slot == slots.end()) return std::nullopt;
  // The copy is taken before the payload moves into the slot, because take() later empties the
  // slot while last_payloads keeps the copy.
  SensorPayload copy = payload;
  slot->second->set(std::move(payload));
  return copy;
}

void drain_payload_channel(rt::UnboundedReceiver<SensorPayload>& payloads) {
  while (payloads.try_recv()) {
  }
}

void reset_pipeline_on_auth_change(PendingSlots& slots, LastPayloads& last_payloads,
                                   rt::Deadline& debounce_deadline, const AppHandle& app) {
  for (auto& [kind, slot] : slots) (void)slot->take();
  last_payloads.clear();
  debounce_deadline.clear();
  auto log = app.try_state<ActivityLog>();
  if (!log) return;
  log->clear_activity_log();
  emit_activity_log_updated(app);
}

bool offer_cached_snapshots(const AppHandle& app, ActivityFilter& filter, PendingSlots& slots,
                            LastPayloads& last_payloads, const rt::WatchReceiver<AuthState>& auth) {
  std::optional<SensorPayload> network;
  if (auto state = cached_network_state(app))
    network = SensorPayload{network_activity_items_from_connections(state->connections)};
  std::optional<SensorPayload> monitors;
  if (auto infos = cached_monitor_infos(app))
    monitors = SensorPayload{monitor_activity_items_from_infos(*infos)};
  const auto snapshot = read_sensor_caches(app);

  bool queued = false;
  // Network is offered before monitors; a payload the filter rejects is skipped without stopping
  // the other.
  for (auto* payload : {&network, &monitors}) {
    if (!*payload) continue;
    if (auto copy = queue_payload(std::move(**payload), filter, slots, snapshot, auth)) {
      remember(last_payloads, std::move(*copy));
      queued = true;
    }
  }
  return queued;
}

rt::Task<void> run_activity_pipeline(AppHandle app, rt::UnboundedReceiver<SensorPayload> payloads,
                                     std::shared_ptr<ActivityCalls> backend,
                                     std::shared_ptr<HeartbeatControl> heartbeat,
                                     std::shared_ptr<DetectedOfficeSink> office,
                                     rt::WatchReceiver<AuthState> auth, PipelineTimings timings) {
  PendingSlots slots = make_pending_slots();
  LastPayloads last_payloads;
  AcceptAllFilter filter;
  // Missed ticks complete back to back, so retries catch up after a stalled upload.
  rt::Interval tick(timings.tick, rt::MissedTicks::Burst);
  // Consumes the immediate first tick so the first scheduled upload comes one full period after
  // start.
  co_await tick.tick();
  rt::Deadline debounce_deadline;
  auth.mark_seen();

  for (;;) {
    // Biased order examines auth first, so an auth change is handled before payloads still waiting
    // from the previous session.
    const auto chosen =
        co_await rt::select(rt::SelectOrder::Biased, auth, payloads, debounce_deadline, tick);
    switch (chosen) {
      case kAuth: {
        if (!auth.has_changed()) co_return;  // the sender is gone
        // Drained before the reset, so payloads produced under the old auth state are never queued
        // under the new one.
        drain_payload_channel(payloads);
        reset_pipeline_on_auth_change(slots, last_payloads, debounce_deadline, app);
        // borrow_and_update marks the new value seen; the debounce starts only when a cached
        // payload was actually queued.
        if (auth.borrow_and_update().signed_in &&
            offer_cached_snapshots(app, filter, slots, last_payloads, auth))
          debounce_deadline.set_after(timings.debounce);
        break;
      }
      case kPayload: {
        auto message = payloads.try_recv();
        if (!message) {
          if (message.error() == rt::UnboundedReceiver<SensorPayload>::TryError::Disconnected)
            co_return;
          // An empty channel after the wakeup just returns to the wait.
          break;
        }
        const auto snapshot = read_sensor_caches(app);
        if (auto copy = queue_payload(std::move(*message), filter, slots, snapshot, auth)) {
          remember(last_payloads, std::move(*copy));
          // Each accepted payload moves the deadline out again, so a burst of changes yields one
          // upload after the last of them.
          debounce_deadline.set_after(timings.debounce);
        }
        break;
      }
      case kDebounce:
        // Cleared before uploading so the fired deadline does not select again.
        debounce_deadline.clear();
        co_await upload_activity(slots, last_payloads, *backend, *heartbeat, *office, auth, app);
        break;
      case kTick:
        co_await tick.tick();
        co_await upload_activity(slots, last_payloads, *backend, *heartbeat, *office, auth, app);
        break;
    }
  }
}

}  // namespace quillora
