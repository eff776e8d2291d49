/*
 * Builds the pipeline's per-kind pending slots and classifies a sensor payload: one holding
 * networks is NetworkChanged, every other alternative counts as MonitorChanged.
 */
#include "activity/pending_slot.hpp"

namespace quillora {

PendingSlots make_pending_slots() {
  PendingSlots slots;
  slots.emplace(ActivityKind::NetworkChanged, std::make_unique<OptionalPendingSlot>());
  slots.emplace(ActivityKind::MonitorChanged, std::make_unique<OptionalPendingSlot>());
  return slots;
}

ActivityKind payload_kind(const SensorPayload& payload) {
  return std::holds_alternative<SensorPayload::Networks>(payload.items)
             ? ActivityKind::NetworkChanged
             : ActivityKind::MonitorChanged;
}

}  // namespace quillora
