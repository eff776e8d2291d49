#pragma once
// What the pipeline keeps between uploads: one pending payload per kind, and the filter asked
// before a payload is queued.

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "activity/activity_log.hpp"
#include "sensors/sensor.hpp"

namespace quillora {

class PendingSlot {
 public:
  virtual ~PendingSlot() = default;
  virtual void set(SensorPayload payload) = 0;  // drops what was held
  virtual std::optional<SensorPayload> take() = 0;
  virtual bool is_empty() const = 0;
};

class OptionalPendingSlot final : public PendingSlot {
 public:
  void set(SensorPayload payload) override { held_ = std::move(payload); }
  std::optional<SensorPayload> take() override { return std::exchange(held_, std::nullopt); }
  bool is_empty() const override { return !held_.has_value(); }

 private:
  std::optional<SensorPayload> held_;
};

using PendingSlots = std::map<ActivityKind, std::unique_ptr<PendingSlot>>;
using LastPayloads = std::map<ActivityKind, SensorPayload>;

// An empty slot for NetworkChanged, then one for MonitorChanged.
PendingSlots make_pending_slots();

ActivityKind payload_kind(const SensorPayload& payload);

// The sensors' cached state, copied for the filter; absent when a cache holds an error or is
// not registered.
struct SensorCacheSnapshot {
  std::optional<NetworkState> network;
  std::optional<std::vector<MonitorInfo>> monitors;
};

class ActivityFilter {
 public:
  virtual ~ActivityFilter() = default;
  virtual bool accept(const SensorPayload& payload, const SensorCacheSnapshot& snapshot) = 0;
};

class AcceptAllFilter final : public ActivityFilter {
 public:
  bool accept(const SensorPayload&, const SensorCacheSnapshot&) override { return true; }
};

}  // namespace quillora
