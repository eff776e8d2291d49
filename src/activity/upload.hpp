#pragma once
// One upload attempt of the activity pipeline.

#include <map>
#include <vector>

#include "activity/activity_calls.hpp"
#include "activity/detected_office.hpp"
#include "activity/heartbeat.hpp"
#include "activity/pending_slot.hpp"
#include "auth/auth_state.hpp"
#include "runtime/watch.hpp"

namespace quillora {

using TakenPayloads = std::map<ActivityKind, SensorPayload>;

TakenPayloads take_pending_payloads(PendingSlots& slots);
std::vector<NetworkActivityItem> latest_network_items(const LastPayloads& last_payloads);
std::vector<MonitorActivityItem> latest_monitor_items(const LastPayloads& last_payloads);
// NetworkChanged before MonitorChanged.
std::vector<ActivityKind> collect_changed_kinds(const TakenPayloads& taken);

// Takes what is pending, records it, sends the latest lists and applies the outcome unless the
// sign-in changed meanwhile. Never fails.
rt::Task<void> upload_activity(PendingSlots& slots, const LastPayloads& last_payloads,
                               ActivityCalls& backend, HeartbeatControl& heartbeat,
                               DetectedOfficeSink& office, const rt::WatchReceiver<AuthState>& auth,
                               const AppHandle& app);

}  // namespace quillora
