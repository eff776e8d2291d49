/*
 * Runs one upload attempt. Pending payloads are taken out of their slots, and a log entry is
 * recorded from the latest kept lists. The heartbeat is stopped while the call runs. Afterwards
 * the outcome resolves the entry or returns the payloads to their slots.
 */
#include "activity/upload.hpp"

namespace quillora {
namespace {

// Copies the items kept for `kind`. The list is empty when nothing was kept for that kind or the
// variant holds the other alternative.
template <class Items>
Items latest_items(const LastPayloads& last_payloads, ActivityKind kind) {
  auto it = last_payloads.find(kind);
  if (it == last_payloads.end()) return {};
  if (const auto* items = std::get_if<Items>(&it->second.items)) return *items;
  return {};
}

// Gives each taken payload back to the slot of its kind; a kind with no slot loses its payload.
void put_back(PendingSlots& slots, TakenPayloads taken) {
  for (auto& [kind, payload] : taken) {
    auto slot = slots.find(kind);
    if (slot != slots.end()) slot->second->set(std::move(payload));
  }
}

// A sign-out followed by a new sign-in changes the generation, so it counts as a different
// sign-in.
bool same_sign_in(const AuthState& before, const AuthState& after) {
  return after.signed_in && after.generation == before.generation;
}

}  // namespace

TakenPayloads take_pending_payloads(PendingSlots& slots) {
  TakenPayloads taken;
  for (auto& [kind, slot] : slots) {
    if (auto payload = slot->take()) taken.emplace(kind, std::move(*payload));
  }
  return taken;
}

std::vector<NetworkActivityItem> latest_network_items(const LastPayloads& last_payloads) {
  return latest_items<SensorPayload::Networks>(last_payloads, ActivityKind::NetworkChanged);
}

std::vector<MonitorActivityItem> latest_monitor_items(const LastPayloads& last_payloads) {
  return latest_items<SensorPayload::Monitors>(last_payloads, ActivityKind::MonitorChanged);
}

std::vector<ActivityKind> collect_changed_kinds(const TakenPayloads& taken) {
  std::vector<ActivityKind> kinds;
  if (taken.contains(ActivityKind::NetworkChanged)) kinds.push_back(ActivityKind::NetworkChanged);
  if (taken.contains(ActivityKind::MonitorChanged)) kinds.push_back(ActivityKind::MonitorChanged);
  return kinds;
}

rt::Task<void> upload_activity(PendingSlots& slots, const LastPayloads& last_payloads,
                               ActivityCalls& backend, HeartbeatControl& heartbeat,
                               DetectedOfficeSink& office, const rt::WatchReceiver<AuthState>& auth,
                               const AppHandle& app) {
  auto log = app.state<ActivityLog>();
  auto taken = take_pending_payloads(slots);
  // With nothing pending there is no log entry, no call and no heartbeat change.
  if (taken.empty()) co_return;

  // Both full lists are sent even when only one kind changed; the taken payloads only decide the
  // changed kinds recorded.
  auto networks = latest_network_items(last_payloads);
  auto monitors = latest_monitor_items(last_payloads);
  const auto entry = log->record_activity(collect_changed_kinds(taken), networks, monitors);
  // The heartbeat stays stopped after a failure or a changed sign-in; only a success that brings
  // an office starts it again.
  heartbeat.stop();

  // Read before the await, so the later comparison sees a sign-in change made while the call ran.
  const AuthState before = auth.borrow();
  auto outcome =
      co_await backend.send_activity(entry.capturedAt, std::move(networks), std::move(monitors));
  // An answer that belongs to a former sign-in must not touch the log, heartbeat or office.
  if (same_sign_in(before, auth.borrow())) {
    if (outcome) {
      log->resolve_activity_entry(entry.id, ActivityStatus::sent());
      if (*outcome) heartbeat.start();
      office.set(*outcome);
    } else if (outcome.error().kind == CallError::Kind::Permanent) {
      log->resolve_activity_entry(entry.id, ActivityStatus::failed(outcome.error().text));
    } else {
      put_back(slots, std::move(taken));
    }
  }
  // Emitted after every non-empty take, also when the outcome was ignored.
  emit_activity_log_updated(app);
}

}  // namespace quillora
