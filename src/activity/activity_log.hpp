#pragma once
// The in-memory record of the activity uploads of the last 24 hours.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "activity/timings.hpp"
#include "app_shell/app_handle.hpp"
#include "common/timestamp.hpp"
#include "sensors/monitor/records.hpp"
#include "sensors/network/records.hpp"

namespace quillora {

enum class ActivityKind { MonitorChanged, NetworkChanged };

std::string_view activity_kind_name(ActivityKind kind);

struct ActivityStatus {
  enum class State { Queued, Sent, Failed };
  State state = State::Queued;
  std::string reason;  // only for Failed

  static ActivityStatus queued() { return {}; }
  static ActivityStatus sent() { return {State::Sent, {}}; }
  static ActivityStatus failed(std::string why) { return {State::Failed, std::move(why)}; }
  bool operator==(const ActivityStatus&) const = default;
};

// What an attempt sends, as JSON text. Built once and never changed, so snapshots and answers
// share it; only the text is kept, as nothing reads the payload back.
struct ActivityPayload {
  std::string text;
};

struct ActivityEntry {
  std::uint64_t id = 0;
  UtcTime capturedAt{};
  std::vector<ActivityKind> kinds;
  std::shared_ptr<const ActivityPayload> payload;
  ActivityStatus status;
  std::optional<UtcTime> resolvedAt;
};

struct RecordedActivity {
  std::uint64_t id = 0;
  UtcTime capturedAt{};
};

using UtcClock = std::function<UtcTime()>;

// A queued entry without id and resolvedAt; payload keys in byte order.
ActivityEntry build_activity_entry(std::vector<ActivityKind> kinds,
                                   const std::vector<NetworkActivityItem>& networks,
                                   const std::vector<MonitorActivityItem>& monitors,
                                   UtcTime capturedAt);

// Managed state. Every operation holds the lock for its whole duration and never waits.
class ActivityLog {
 public:
  explicit ActivityLog(UtcClock clock = utc_now);

  // Refreshes the newest entry in place while it is still queued, else appends a new one.
  RecordedActivity record_activity(std::vector<ActivityKind> kinds,
                                   const std::vector<NetworkActivityItem>& networks,
                                   const std::vector<MonitorActivityItem>& monitors);
  // Unknown ids (pruned or cleared meanwhile) are ignored.
  void resolve_activity_entry(std::uint64_t id, ActivityStatus status);
  std::vector<ActivityEntry> activity_log_snapshot();
  // The snapshot as the JSON array of its entries, written straight from the log.
  std::string activity_log_json();
  void clear_activity_log();

 private:
  void prune_activity_log();  // lock held by the caller

  UtcClock clock_;
  std::mutex mutex_;
  std::vector<ActivityEntry> entries_;
  std::uint64_t next_id_ = 0;
};

// JSON text of one entry / a list of entries, keys in declaration order.
std::string activity_entry_json(const ActivityEntry& entry);
void append_activity_entry_json(std::string& out, const ActivityEntry& entry);
std::string activity_entries_json(const std::vector<ActivityEntry>& entries);

// Body of the command `get_activity_log`.
RawJson activity_log_response(ActivityLog& log);

// Emits "activity-log-updated" with null; a failed emit is ignored.
void emit_activity_log_updated(const AppHandle& app);

}  // namespace quillora
