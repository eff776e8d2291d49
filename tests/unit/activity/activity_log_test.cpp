// The activity log: recording, refreshing, resolving, pruning and its JSON.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "activity/activity_log.hpp"

namespace quillora {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// 2024-05-01T10:20:30Z
const UtcTime kT0 = UtcTime{seconds{1714558830}};

// The clock function captures the shared pointer, so moving the time through `now` (as
// `LogFixture::at` does) changes what the log reads, with no new clock needed.
struct ManualClock {
  std::shared_ptr<UtcTime> now = std::make_shared<UtcTime>(kT0);
  UtcClock clock() const {
    return [now = now] { return *now; };
  }
};

// The expected payload JSON in the order test spells out these exact values.
NetworkActivityItem office_network() {
  NetworkActivityItem item;
  item.isDefault = true;
  item.gatewayIp = "192.168.1.1";
  item.subnets = {"192.168.1.0/24"};
  item.ssids = {"Office"};
  return item;
}

MonitorActivityItem desk_monitor() {
  MonitorActivityItem item;
  item.serialNumber = "SN123";
  item.productCode = "0x1234";
  item.displayName = "DELL U2720Q";
  item.manufactureYear = 2021;
  return item;
}

constexpr auto kNet = ActivityKind::NetworkChanged;
constexpr auto kMon = ActivityKind::MonitorChanged;

// `clock` is declared before `log`, so it is initialised first and can supply the log's clock.
struct LogFixture {
  ManualClock clock;
  ActivityLog log{clock.clock()};

  // Every record uses the same one network and one monitor; only the kinds vary.
  RecordedActivity record(std::vector<ActivityKind> kinds) {
    return log.record_activity(std::move(kinds), {office_network()}, {desk_monitor()});
  }
  // Sets an absolute offset from kT0; calls do not add up.
  void at(nanoseconds since_t0) { *clock.now = kT0 + since_t0; }
};

// Times are offsets from kT0; `resolved` is nullopt for an entry never resolved.
struct ExpectedEntry {
  std::uint64_t id;
  nanoseconds captured;  // since kT0
  std::vector<ActivityKind> kinds;
  ActivityStatus status;
  std::optional<nanoseconds> resolved;
};

struct LogCase {
  const char* name;
  std::function<void(LogFixture&)> steps;
  std::vector<ExpectedEntry> expected;
};

const ActivityStatus kQueued = ActivityStatus::queued();
const ActivityStatus kSent = ActivityStatus::sent();
const std::string kReason = "Backend returned 500 Internal Server Error";
constexpr nanoseconds kDay = seconds{86'400};

// Each case runs on a fresh fixture, and its snapshot is compared entry by entry in order.
TEST(ActivityLog, CasesInOrder) {
  const std::vector<LogCase> cases = {
      {"first record", [](LogFixture& f) { f.record({kNet}); }, {{0, {}, {kNet}, kQueued, {}}}},
      {"refresh while queued",
       [](LogFixture& f) {
         f.record({kNet});
         f.at(seconds{60});
         // While the newest entry is still queued, a record updates it in place: same id 0 and
         // capture time kT0, new kinds.
         const auto again = f.record({kNet, kMon});
         EXPECT_EQ(again.id, 0u);
         EXPECT_EQ(again.capturedAt, kT0);
       },
       {{0, {}, {kNet, kMon}, kQueued, {}}}},
      {"refresh replaces kinds, does not merge",
       [](LogFixture& f) {
         f.record({kNet, kMon});
         f.record({kMon});
       },
       {{0, {}, {kMon}, kQueued, {}}}},
      {"record after resolve",
       [](LogFixture& f) {
         f.record({kNet});
         f.at(seconds{5});
         // Resolving stamps `resolvedAt` with the current time (5 s); the next record opens a new
         // entry, id 1.
         f.log.resolve_activity_entry(0, kSent);
         f.at(seconds{60});
         f.record({kMon});
       },
       {{0, {}, {kNet}, kSent, seconds{5}}, {1, seconds{60}, {kMon}, kQueued, {}}}},
      {"failed resolve, later reason replaces earlier",
       [](LogFixture& f) {
         f.record({kNet});
         f.log.resolve_activity_entry(0, ActivityStatus::failed("first"));
         f.at(seconds{3});
         // The second failure overwrites both the reason and `resolvedAt` (now 3 s).
         f.log.resolve_activity_entry(0, ActivityStatus::failed(kReason));
       },
       {{0, {}, {kNet}, ActivityStatus::failed(kReason), seconds{3}}}},
      {"unknown id",
       [](LogFixture& f) {
         f.record({kNet});
         // Id 7 was never issued, so the log is left unchanged.
         f.log.resolve_activity_entry(7, kSent);
       },
       {{0, {}, {kNet}, kQueued, {}}}},
      {"resolve after clear",
       [](LogFixture& f) {
         f.record({kNet});
         f.log.clear_activity_log();
         f.log.resolve_activity_entry(0, kSent);
       },
       {}},
      {"clear then record continues ids",
       [](LogFixture& f) {
         f.record({kNet});
         f.log.resolve_activity_entry(0, kSent);
         f.record({kNet});
         // Clearing keeps the id counter: ids 0 and 1 were used, so the next entry is 2.
         f.log.clear_activity_log();
         f.at(seconds{1});
         f.record({kMon});
       },
       {{2, seconds{1}, {kMon}, kQueued, {}}}},
      {"exactly 86400 s old is pruned",
       [](LogFixture& f) {
         f.record({kNet});
         // No record follows; the snapshot alone drops the entry, so an age of exactly 86400 s
         // counts as expired.
         f.at(kDay);
       },
       {}},
      {"one nanosecond younger stays",
       [](LogFixture& f) {
         f.record({kNet});
         f.at(kDay - nanoseconds{1});
       },
       {{0, {}, {kNet}, kQueued, {}}}},
      {"stale queued entry is pruned by the next record",
       [](LogFixture& f) {
         f.record({kNet});
         f.at(kDay + seconds{1});
         // The expired queued entry is pruned before this record, so it is not refreshed; a new
         // entry with id 1 is opened instead.
         const auto fresh = f.record({kMon});
         EXPECT_EQ(fresh.id, 1u);
       },
       {{1, kDay + seconds{1}, {kMon}, kQueued, {}}}},
      {"prune keeps the younger suffix",
       [](LogFixture& f) {
         // Five entries, captured at 0, 60, 120, 180 and 240 s and each resolved at its own
         // capture time.
         for (int i = 0; i < 5; ++i) {
           f.at(seconds{i * 60});
           f.record({kNet});
           f.log.resolve_activity_entry(static_cast<std::uint64_t>(i), kSent);
         }
         // Ages are 86520, 86460 and 86400 s for the first three (pruned) and 86340 and 86280 s
         // for the last two (kept).
         f.at(kDay + seconds{120});  // entries at 0, 60 and 120 s are 24 h old or more
       },
       {{3, seconds{180}, {kNet}, kSent, seconds{180}},
        {4, seconds{240}, {kNet}, kSent, seconds{240}}}},
      {"empty log", [](LogFixture&) {}, {}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogFixture f;
    c.steps(f);
    const auto entries = f.log.activity_log_snapshot();
    ASSERT_EQ(entries.size(), c.expected.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& got = entries[i];
      const auto& want = c.expected[i];
      EXPECT_EQ(got.id, want.id) << "entry " << i;
      EXPECT_EQ(got.capturedAt, kT0 + want.captured) << "entry " << i;
      EXPECT_EQ(got.kinds, want.kinds) << "entry " << i;
      EXPECT_EQ(got.status, want.status) << "entry " << i;
      ASSERT_EQ(got.resolvedAt.has_value(), want.resolved.has_value()) << "entry " << i;
      if (want.resolved) {
        EXPECT_EQ(*got.resolvedAt, kT0 + *want.resolved) << "entry " << i;
      }
      // The payload carries its own `capturedAt`, which must match the entry's, formatted the same
      // way.
      ASSERT_TRUE(got.payload);
      EXPECT_EQ(nlohmann::json::parse(got.payload->text).at("capturedAt"),
                timestamp_text(got.capturedAt))
          << "entry " << i;
    }
  }
}

// Top-level keys follow the entry's field order, while payload keys, nested ones included, are
// alphabetical; `bssids` appears as an empty array though never set.
TEST(ActivityLog, EntryJsonKeepsDeclarationOrderAndSortsPayloadKeys) {
  LogFixture f;
  f.record({kNet, kMon});
  const std::string payload =
      R"({"capturedAt":"2024-05-01T10:20:30Z",)"
      R"("monitors":[{"displayName":"DELL U2720Q","manufactureYear":2021,)"
      R"("productCode":"0x1234","serialNumber":"SN123"}],)"
      R"("networks":[{"bssids":[],"default":true,"gatewayIp":"192.168.1.1",)"
      R"("ssids":["Office"],"subnets":["192.168.1.0/24"]}]})";
  EXPECT_EQ(
      activity_log_response(f.log).text,
      R"([{"id":0,"capturedAt":"2024-05-01T10:20:30Z","kinds":["NetworkChanged","MonitorChanged"],)"
      R"("payload":)" +
          payload + R"(,"status":{"state":"queued"},"resolvedAt":null}])");

  // 1.5 s after kT0, so `resolvedAt` gets a three-digit fraction, 31.500.
  f.at(std::chrono::milliseconds{1500});
  f.log.resolve_activity_entry(0, ActivityStatus::failed(kReason));
  EXPECT_EQ(
      activity_log_response(f.log).text,
      R"([{"id":0,"capturedAt":"2024-05-01T10:20:30Z","kinds":["NetworkChanged","MonitorChanged"],)"
      R"("payload":)" +
          payload +
          R"(,"status":{"state":"failed","reason":"Backend returned 500 Internal Server Error"},)"
          R"("resolvedAt":"2024-05-01T10:20:31.500Z"}])");

  // An entry already resolved as failed can be resolved again, to sent.
  f.log.resolve_activity_entry(0, ActivityStatus::sent());
  EXPECT_NE(activity_log_response(f.log).text.find(R"("status":{"state":"sent"})"),
            std::string::npos);
}

TEST(ActivityLog, EmptyListsAndEmptyLog) {
  LogFixture f;
  // An empty log serialises as an empty array.
  EXPECT_EQ(activity_log_response(f.log).text, "[]");
  // Empty item lists still appear in the payload as empty arrays.
  f.log.record_activity({kMon}, {}, {});
  EXPECT_EQ(f.log.activity_log_snapshot().at(0).payload->text,
            R"({"capturedAt":"2024-05-01T10:20:30Z","monitors":[],"networks":[]})");
}

TEST(ActivityLog, TimestampFractions) {
  struct Row {
    long long nanos;
    const char* text;
  };
  // Fractions are trimmed in groups of three digits: 120000000 ns gives .120, 120500000 gives
  // .120500, 120500100 keeps all nine, and 0 gives none.
  const Row rows[] = {
      {0, "2024-05-01T10:20:30Z"},
      {120'000'000, "2024-05-01T10:20:30.120Z"},
      {120'500'000, "2024-05-01T10:20:30.120500Z"},
      {120'500'100, "2024-05-01T10:20:30.120500100Z"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    LogFixture f;
    f.at(nanoseconds{row.nanos});
    f.record({kNet});
    const auto text = activity_log_response(f.log).text;
    const std::string quoted = std::string("\"") + row.text + "\"";
    // Checked twice: the entry's own field (followed by "kinds") and the copy inside the payload.
    EXPECT_NE(text.find(R"("capturedAt":)" + quoted + R"(,"kinds")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("payload":{"capturedAt":)" + quoted), std::string::npos) << text;
  }
}

TEST(ActivityLog, InvalidUtf8InItemsDoesNotThrow) {
  LogFixture f;
  auto network = office_network();
  // The SSID ends in a lone byte that is not valid UTF-8.
  network.ssids = {std::string("caf\xe9", 4)};
  f.log.record_activity({kNet}, {network}, {});
  EXPECT_NO_THROW((void)activity_log_response(f.log));
}

}  // namespace
}  // namespace quillora
