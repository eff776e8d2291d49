// One upload attempt against scripted outcomes: what it records, commands and announces.

#include "activity/upload.hpp"

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "support/fake_app.hpp"
#include "unit/activity/fakes.hpp"

namespace quillora {
namespace {

using testing::Journal;
using testing::ScriptedCalls;

// One default network, marked by its gateway.
NetworkActivityItem network(std::string gateway) {
  NetworkActivityItem item;
  item.isDefault = true;
  item.gatewayIp = std::move(gateway);
  return item;
}

// One monitor, marked by its serial.
MonitorActivityItem monitor(std::string serial) {
  MonitorActivityItem item;
  item.serialNumber = std::move(serial);
  item.productCode = "0x0001";
  return item;
}

// Drives a single upload_activity call directly. The fixture owns the pending slots and
// last-payload map that the pipeline would own between calls, so a test can fill them and inspect
// them afterwards.
struct UploadFixture {
  testing::FakeApp app;
  std::shared_ptr<ActivityLog> log = std::make_shared<ActivityLog>();
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  ScriptedCalls backend;
  testing::RecordingHeartbeat heartbeat{journal};
  testing::RecordingOfficeSink office{journal};
  rt::WatchSender<AuthState> auth_tx;
  rt::WatchReceiver<AuthState> auth;
  PendingSlots slots = make_pending_slots();
  LastPayloads last;

  // Delegates so that both ends of one watch channel are created together and then split into
  // members. Auth starts at version 1, signed in.
  UploadFixture() : UploadFixture(rt::watch_channel(AuthState{1, true})) {}
  explicit UploadFixture(std::pair<rt::WatchSender<AuthState>, rt::WatchReceiver<AuthState>> ch)
      : auth_tx(std::move(ch.first)), auth(std::move(ch.second)) {
    app.handle.manage(log);
  }

  // What the pipeline does with an accepted payload.
  void accept(SensorPayload payload) {
    // The last map keeps the latest payload of each kind even after its slot is emptied. The slot
    // holds only what is still pending.
    last.insert_or_assign(payload_kind(payload), payload);
    slots.at(payload_kind(payload))->set(std::move(payload));
  }
  // Blocks until the attempt has finished, including its log update and its heartbeat and office
  // calls.
  void upload() {
    rt::block_on(upload_activity(slots, last, backend, heartbeat, office, auth, app.handle));
  }
  std::size_t log_events() const { return app.shell->events("activity-log-updated").size(); }
};

// A latest payload with no pending slot is not enough to upload.
TEST(UploadActivity, NothingPendingDoesNothing) {
  UploadFixture f;
  f.last.emplace(ActivityKind::NetworkChanged,
                 SensorPayload{SensorPayload::Networks{network("10.0.0.1")}});
  f.upload();
  EXPECT_TRUE(f.backend.activity_calls().empty());
  EXPECT_TRUE(f.log->activity_log_snapshot().empty());
  EXPECT_TRUE(f.journal->lines().empty());
  EXPECT_EQ(f.log_events(), 0u);
}

// Each row fixes the entry status, the journal and whether the payload goes back to its slot. The
// heartbeat is stopped every time but restarted only when an office is detected. Transient and
// unauthenticated outcomes stay queued and put the payload back. resolvedAt is set for every
// status except queued. The call's capture time always equals the entry's.
TEST(UploadActivity, OutcomeTable) {
  const DetectedOffice hq{"7f0c", "Head office"};
  struct Row {
    const char* name;
    ActivityOutcome outcome;
    ActivityStatus status;
    std::vector<std::string> journal;
    bool payloads_back;
  };
  const std::vector<Row> rows = {
      {"success with office",
       ActivityOutcome{hq},
       ActivityStatus::sent(),
       {"stop", "start", "office:7f0c"},
       false},
      {"success without office",
       ActivityOutcome{std::nullopt},
       ActivityStatus::sent(),
       {"stop", "office:none"},
       false},
      {"permanent",
       std::unexpected(CallError::permanent("Backend returned 500 Internal Server Error")),
       ActivityStatus::failed("Backend returned 500 Internal Server Error"),
       {"stop"},
       false},
      {"transient",
       std::unexpected(CallError::transient("Connection refused")),
       ActivityStatus::queued(),
       {"stop"},
       true},
      {"not authenticated",
       std::unexpected(CallError::not_authenticated()),
       ActivityStatus::queued(),
       {"stop"},
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    UploadFixture f;
    f.accept(SensorPayload{SensorPayload::Networks{network("10.0.0.1")}});
    f.backend.script_activity({row.outcome, {}, {}});
    f.upload();

    const auto entries = f.log->activity_log_snapshot();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].status, row.status);
    EXPECT_EQ(entries[0].resolvedAt.has_value(), row.status.state != ActivityStatus::State::Queued);
    EXPECT_EQ(f.journal->lines(), row.journal);
    EXPECT_EQ(!f.slots.at(ActivityKind::NetworkChanged)->is_empty(), row.payloads_back);
    EXPECT_TRUE(f.slots.at(ActivityKind::MonitorChanged)->is_empty());
    EXPECT_EQ(f.log_events(), 1u);
    ASSERT_EQ(f.backend.activity_calls().size(), 1u);
    EXPECT_EQ(f.backend.activity_calls()[0].captured_at, entries[0].capturedAt);
  }
}

// After a transient failure, the retry keeps the entry's id and capture time. It sends the newest
// lists, and the entry's kinds grow to cover both.
TEST(UploadActivity, RetryReusesEntryWithLatestListsAndBothKinds) {
  UploadFixture f;
  f.accept(SensorPayload{SensorPayload::Networks{network("10.0.0.1")}});
  f.backend.script_activity({std::unexpected(CallError::transient("timed out")), {}, {}});
  f.upload();
  const auto first = f.log->activity_log_snapshot().at(0);

  // A newer network list and a monitor list arrive before the retry.
  f.accept(SensorPayload{SensorPayload::Networks{network("10.0.0.2")}});
  f.accept(SensorPayload{SensorPayload::Monitors{monitor("SN1")}});
  f.upload();

  const auto entries = f.log->activity_log_snapshot();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].id, first.id);
  EXPECT_EQ(entries[0].capturedAt, first.capturedAt);
  EXPECT_EQ(entries[0].kinds,
            (std::vector{ActivityKind::NetworkChanged, ActivityKind::MonitorChanged}));
  EXPECT_EQ(entries[0].status, ActivityStatus::sent());

  const auto calls = f.backend.activity_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].captured_at, first.capturedAt);
  ASSERT_EQ(calls[1].networks.size(), 1u);
  EXPECT_EQ(calls[1].networks[0].gatewayIp, "10.0.0.2");
  ASSERT_EQ(calls[1].monitors.size(), 1u);
  EXPECT_EQ(calls[1].monitors[0].serialNumber, "SN1");
}

// Only the network is pending on the second call, yet the monitor list is still sent as the latest
// known. The entry's kinds list only what was pending.
TEST(UploadActivity, SendsLatestOfBothKindsWhicheverIsPending) {
  UploadFixture f;
  f.accept(SensorPayload{SensorPayload::Monitors{monitor("SN1")}});
  f.upload();
  f.accept(SensorPayload{SensorPayload::Networks{network("10.0.0.9")}});
  f.upload();
  const auto calls = f.backend.activity_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].networks.empty());   // never accepted since the last reset
  ASSERT_EQ(calls[1].monitors.size(), 1u);  // the monitor list is still the latest known
  const auto entries = f.log->activity_log_snapshot();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].kinds, std::vector{ActivityKind::NetworkChanged});
}

// Both a sign-out and a fresh sign-in during the request discard the outcome. The entry stays
// queued, only the stop is journaled, and the payload is not put back.
TEST(UploadActivity, SignInChangeDuringRequestDiscardsOutcome) {
  struct Row {
    const char* name;
    AuthState during;
  };
  const Row rows[] = {{"signed out", {2, false}}, {"signed in again", {2, true}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    UploadFixture f;
    f.accept(SensorPayload{SensorPayload::Networks{network("10.0.0.1")}});
    f.backend.script_activity({ActivityOutcome{DetectedOffice{"7f0c", "Head office"}},
                               {},
                               [&f, state = row.during] { f.auth_tx.send(state); }});
    f.upload();
    const auto entries = f.log->activity_log_snapshot();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].status, ActivityStatus::queued());
    EXPECT_EQ(f.journal->lines(), std::vector<std::string>{"stop"});
    EXPECT_TRUE(f.slots.at(ActivityKind::NetworkChanged)->is_empty());
    EXPECT_EQ(f.log_events(), 1u);
  }
}

}  // namespace
}  // namespace quillora
