/*
 * Keeps the recent activity uploads in memory and writes them out as JSON for the page.
 * record_activity builds an entry whose payload JSON is serialized once and shared by pointer, so
 * snapshots and answers copy no payload text; resolve_activity_entry later marks it sent or failed
 * by id. Each ActivityLog method takes the mutex, and recording, snapshots and the JSON answer
 * first prune entries past the retention window. The whole-log answer is written into one buffer
 * reserved from per-entry upper bounds, with huge pages requested for very large buffers on Linux.
 */
#include "activity/activity_log.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "common/fatal.hpp"
#include "sensors/monitor/records.hpp"
#include "sensors/network/records.hpp"

namespace quillora {
namespace {

// Item texts come from the system (SSIDs are arbitrary bytes): never throw on bad UTF-8.
std::string dump(const nlohmann::json& value) {
  // Indent -1 means no indentation or newlines; the replace handler substitutes the replacement
  // character for invalid bytes instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <class Item, class Convert>
nlohmann::json items_value(const std::vector<Item>& items, Convert convert,
                           std::string_view broken) {
  auto array = nlohmann::json::array();
  for (const auto& item : items) {
    try {
      // A conversion that throws ends the process with the message naming the item type, so a
      // payload never goes out with items silently missing.
      array.push_back(convert(item));
    } catch (const std::exception&) {
      fatal(broken);
    }
  }
  return array;
}

std::string status_json(const ActivityStatus& status) {
  switch (status.state) {
    case ActivityStatus::State::Queued:
      return R"({"state":"queued"})";
    case ActivityStatus::State::Sent:
      return R"({"state":"sent"})";
    case ActivityStatus::State::Failed:
      // The reason passes through dump so quotes, control characters and bad bytes in it are
      // escaped; queued and sent use fixed frames.
      return R"({"state":"failed","reason":)" + dump(nlohmann::json(status.reason)) + "}";
  }
  fatal("unknown activity status");
}

}  // namespace

std::string_view activity_kind_name(ActivityKind kind) {
  switch (kind) {
    case ActivityKind::MonitorChanged:
      return "MonitorChanged";
    case ActivityKind::NetworkChanged:
      return "NetworkChanged";
  }
  fatal("unknown activity kind");
}

ActivityEntry build_activity_entry(std::vector<ActivityKind> kinds,
                                   const std::vector<NetworkActivityItem>& networks,
                                   const std::vector<MonitorActivityItem>& monitors,
                                   UtcTime capturedAt) {
  nlohmann::json payload = nlohmann::json::object();
  payload["capturedAt"] = timestamp_text(capturedAt);
  payload["monitors"] = items_value(
      monitors, [](const auto& m) { return monitor_activity_item_to_value(m); },
      "MonitorActivityItem serializes to JSON");
  payload["networks"] = items_value(
      networks, [](const auto& n) { return network_activity_item_to_value(n); },
      "NetworkActivityItem serializes to JSON");
  ActivityEntry entry;
  entry.capturedAt = capturedAt;
  entry.kinds = std::move(kinds);
  auto text = dump(payload);
  text.shrink_to_fit();  // held for a day: drop the slack of the growing writer
  entry.payload = std::make_shared<const ActivityPayload>(ActivityPayload{std::move(text)});
  return entry;
}

ActivityLog::ActivityLog(UtcClock clock) : clock_(std::move(clock)) {}

RecordedActivity ActivityLog::record_activity(std::vector<ActivityKind> kinds,
                                              const std::vector<NetworkActivityItem>& networks,
                                              const std::vector<MonitorActivityItem>& monitors) {
  std::lock_guard lock(mutex_);
  prune_activity_log();
  // Coalescing: while the newest attempt is still queued, the new items replace its payload and
  // kinds but keep its id and capture time, so the caller resolves the same id. Resolved entries
  // are never rewritten.
  if (!entries_.empty() && entries_.back().status.state == ActivityStatus::State::Queued) {
    auto& newest = entries_.back();
    // Reusing the newest entry's capture time keeps it at its place in capture order, which the
    // binary search in prune_activity_log relies on.
    auto entry = build_activity_entry(std::move(kinds), networks, monitors, newest.capturedAt);
    entry.id = newest.id;
    newest = std::move(entry);
    return {newest.id, newest.capturedAt};
  }
  auto entry = build_activity_entry(std::move(kinds), networks, monitors, clock_());
  // Ids start at 0 and rise by one per appended entry; clear_activity_log leaves the counter
  // alone, so ids are not reused after a clear.
  entry.id = next_id_++;
  entries_.push_back(std::move(entry));
  return {entries_.back().id, entries_.back().capturedAt};
}

void ActivityLog::resolve_activity_entry(std::uint64_t id, ActivityStatus status) {
  std::lock_guard lock(mutex_);
  auto it = std::ranges::find(entries_, id, &ActivityEntry::id);
  if (it == entries_.end()) return;
  it->status = std::move(status);
  // resolvedAt records when the outcome arrived; resolving the same id again overwrites both
  // status and time.
  it->resolvedAt = clock_();
}

std::vector<ActivityEntry> ActivityLog::activity_log_snapshot() {
  std::lock_guard lock(mutex_);
  prune_activity_log();
  // Returns a copy of the vector; payloads are shared pointers to immutable text, so the copy
  // duplicates only the small fields.
  return entries_;
}

std::string ActivityLog::activity_log_json() {
  std::lock_guard lock(mutex_);
  prune_activity_log();
  return activity_entries_json(entries_);
}

void ActivityLog::clear_activity_log() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

void ActivityLog::prune_activity_log() {
  // Example with 24 hours of retention: at noon the cut-off is noon the day before; an entry
  // captured exactly then is erased, one captured a millisecond later stays.
  const UtcTime cutoff = clock_() - kActivityLogRetention;
  // Entries are in ascending capture order; everything up to and including the cut-off goes.
  auto first_kept = std::ranges::upper_bound(entries_, cutoff, {}, &ActivityEntry::capturedAt);
  entries_.erase(entries_.begin(), first_kept);
}

std::string activity_entry_json(const ActivityEntry& entry) {
  std::string out;
  append_activity_entry_json(out, entry);
  return out;
}

void append_activity_entry_json(std::string& out, const ActivityEntry& entry) {
  out += R"({"id":)";
  out += std::to_string(entry.id);
  out += R"(,"capturedAt":")";
  out += timestamp_text(entry.capturedAt);  // digits, '-', ':', '.', 'T', 'Z' only
  out += R"(","kinds":[)";
  for (std::size_t i = 0; i < entry.kinds.size(); ++i) {
    if (i) out += ',';
    out += '"';
    out += activity_kind_name(entry.kinds[i]);
    out += '"';
  }
  out += R"(],"payload":)";
  // A null payload is written as JSON null; build_activity_entry always sets one, so this only
  // covers default-constructed entries.
  if (entry.payload) {
    out += entry.payload->text;
  } else {
    out += "null";
  }
  out += R"(,"status":)";
  out += status_json(entry.status);
  out += R"(,"resolvedAt":)";
  if (entry.resolvedAt) {
    out += '"';
    out += timestamp_text(*entry.resolvedAt);
    out += '"';
  } else {
    out += "null";
  }
  out += '}';
}

namespace {

// At least the length of the entry's JSON, so the answer is written without ever growing.
std::size_t entry_json_bound(const ActivityEntry& entry) {
  // Fixed frame bytes of one entry; kinds get a per-kind allowance, and the payload and the
  // escaped reason are added below.
  constexpr std::size_t kFixed = 6 + 20 + 15 + 30 + 11 + 12 + 10 + 14 + 32 + 1;
  std::size_t size = kFixed + entry.kinds.size() * 17 + 30;  // 30: the longest status frame
  size += entry.payload ? entry.payload->text.size() : 4;
  size += entry.status.reason.size() * 6;  // every byte escaped as \u00XX at worst
  return size;
}

// A buffer this large is a fresh mapping every time, and writing it faults in page by page;
// asking for huge pages turns thousands of faults into a few.
constexpr std::size_t kHugeAnswer = std::size_t{32} << 20;

void prefer_huge_pages(std::string& buffer) {
#if defined(__linux__)
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // Rounds the start up and the end down to page boundaries so madvise gets an aligned range
  // inside the buffer. Example with 4096-byte pages: data at 0x1010 and capacity 0x3000 give begin
  // 0x2000 and end 0x4000, so 0x2000 bytes are advised.
  const auto begin = (reinterpret_cast<std::uintptr_t>(buffer.data()) + page - 1) & ~(page - 1);
  const auto end =
      (reinterpret_cast<std::uintptr_t>(buffer.data()) + buffer.capacity()) & ~(page - 1);
  // The result is ignored: huge pages are only a hint and the written answer is the same without
  // them.
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)buffer;
#endif
}

}  // namespace

std::string activity_entries_json(const std::vector<ActivityEntry>& entries) {
  // One allocation for the whole answer, sized from above: growing it would copy it whole.
  std::size_t size = 2;
  // Two bytes for the brackets plus one separator per entry, one more than needed. Example: bounds
  // of 300 and 400 reserve 704 bytes.
  for (const auto& entry : entries) size += entry_json_bound(entry) + 1;
  std::string out;
  out.reserve(size);
  // Requested after reserve, since only then does the buffer's final address and capacity exist.
  if (size >= kHugeAnswer) prefer_huge_pages(out);
  out += '[';
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ',';
    append_activity_entry_json(out, entries[i]);
  }
  out += ']';
  return out;
}

RawJson activity_log_response(ActivityLog& log) { return RawJson{log.activity_log_json()}; }

void emit_activity_log_updated(const AppHandle& app) {
  try {
    app.emit("activity-log-updated", RawJson::null());
  } catch (const std::exception&) {
    // The page refetches on the next event; nothing to do here.
  }
}

}  // namespace quillora
