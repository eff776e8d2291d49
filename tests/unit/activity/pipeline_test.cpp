// The pipeline's timing and sign-in behaviour, with durations scaled down (one product second is
// kSecond here) against scripted outcomes and a real AuthState watch.

#include "activity/pipeline.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "runtime/runtime.hpp"
#include "sensors/monitor/monitor_cache.hpp"
#include "sensors/network/network_cache.hpp"
#include "support/fake_app.hpp"
#include "unit/activity/fakes.hpp"

namespace quillora {
namespace {

using namespace std::chrono_literals;
using testing::Journal;
using testing::ScriptedCalls;

// One product second is 15 ms here. The tests treat the first timing as the debounce (a payload at
// 3 s is uploaded at 13 s) and the second as the tick period (uploads at 60 s and 120 s).
constexpr auto kSecond = 15ms;
const PipelineTimings kTimings{10 * kSecond, 60 * kSecond};

// Builds a payload holding one default network. The gateway string is used as a marker, so a test
// can tell which payload a call carried.
SensorPayload network_payload(std::string gateway) {
  NetworkActivityItem item;
  item.isDefault = true;
  item.gatewayIp = std::move(gateway);
  return SensorPayload{SensorPayload::Networks{item}};
}

// Builds a payload holding one monitor. The serial is the marker, and the product code is a fixed
// filler.
SensorPayload monitor_payload(std::string serial) {
  MonitorActivityItem item;
  item.serialNumber = std::move(serial);
  item.productCode = "0x0001";
  return SensorPayload{SensorPayload::Monitors{item}};
}

// Runs the real pipeline on a spawned task, with a scripted backend and a real auth-state watch.
// The recording heartbeat and office sink write to one shared journal, so the order of their calls
// can be checked together.
struct PipelineFixture {
  testing::FakeApp app;
  std::shared_ptr<ActivityLog> log = std::make_shared<ActivityLog>();
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  std::shared_ptr<ScriptedCalls> backend = std::make_shared<ScriptedCalls>();
  std::optional<rt::WatchSender<AuthState>> auth_tx;
  std::optional<rt::UnboundedSender<SensorPayload>> payloads;
  rt::Clock::time_point start;
  rt::TaskHandle task;

  using Prepare = std::function<void(testing::FakeApp&)>;
  // The order matters. The log is managed before prepare, and prepare runs before the spawn, so
  // any caches it registers exist when the pipeline starts. The start time is taken just before
  // the spawn, so every scaled time counts from the task's start. Auth starts at version 1 with
  // the given sign-in flag.
  explicit PipelineFixture(bool signed_in, const Prepare& prepare = {}) {
    app.handle.manage(log);
    if (prepare) prepare(app);
    auto [tx, rx] = rt::watch_channel(AuthState{1, signed_in});
    auto [ptx, prx] = rt::unbounded_channel<SensorPayload>();
    auth_tx.emplace(std::move(tx));
    payloads.emplace(std::move(ptx));
    start = rt::Clock::now();
    task = rt::spawn(run_activity_pipeline(
        app.handle, std::move(prx), backend, std::make_shared<testing::RecordingHeartbeat>(journal),
        std::make_shared<testing::RecordingOfficeSink>(journal), std::move(rx), kTimings));
  }
  // Aborts the task and waits up to 2 s for it to end before the members it was handed are
  // destroyed.
  ~PipelineFixture() {
    task.abort();
    task.wait_for(2s);
  }

  // Sleeps until an absolute scaled time after start rather than for a duration, so lateness in
  // earlier steps does not pile up.
  void at(double seconds) const {
    std::this_thread::sleep_until(start + std::chrono::duration_cast<rt::Clock::duration>(
                                              seconds * std::chrono::duration<double>(kSecond)));
  }
  // Converts a time point to scaled seconds, e.g. 195 ms after start with 15 ms per second gives
  // 13.0.
  double seconds_at(rt::Clock::time_point t) const {
    return std::chrono::duration<double>(t - start) / std::chrono::duration<double>(kSecond);
  }
  // A failed send means the pipeline's payload receiver is gone.
  void send(SensorPayload payload) const { ASSERT_TRUE(payloads->send(std::move(payload))); }
  void publish(AuthState state) { auth_tx->send(state); }
  // Counts the "activity-log-updated" events the pipeline emitted to the fake shell.
  std::size_t log_events() const { return app.shell->events("activity-log-updated").size(); }
  std::vector<double> call_times() const {
    std::vector<double> out;
    for (const auto& c : backend->activity_calls()) out.push_back(seconds_at(c.at));
    return out;
  }
};

// Timers never fire early but may be late on a loaded machine (scaled seconds).
constexpr double kEarly = 1.0;
constexpr double kLate = 4.0;

// Accepts values from target − 1 to target + 4. For target 13.0, anything in 12.0 to 17.0 passes.
// It is a macro so that a failure reports the line of the test that used it.
#define EXPECT_AROUND(value, target)                                              \
  do {                                                                            \
    EXPECT_GE((value), (target)-kEarly) << "expected an upload at " << (target);  \
    EXPECT_LE((value), (target) + kLate) << "expected an upload at " << (target); \
  } while (false)

// The second payload at 3 s puts the upload at 13 s, not 10 s, so the debounce counts from the
// latest payload. Both kinds join one entry, network first.
TEST(ActivityPipeline, PayloadsThreeSecondsApartGiveOneUploadWithBothKinds) {
  PipelineFixture f(true);
  f.send(network_payload("10.0.0.1"));
  f.at(3);
  f.send(monitor_payload("SN1"));
  f.at(20);
  const auto times = f.call_times();
  ASSERT_EQ(times.size(), 1u);
  EXPECT_AROUND(times[0], 13.0);
  const auto entries = f.log->activity_log_snapshot();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kinds,
            (std::vector{ActivityKind::NetworkChanged, ActivityKind::MonitorChanged}));
  EXPECT_EQ(entries[0].status, ActivityStatus::sent());
  EXPECT_EQ(f.log_events(), 1u);
}

TEST(ActivityPipeline, PayloadsEveryFiveSecondsAreUploadedByTheTickOnly) {
  PipelineFixture f(true);
  // Payloads 5 s apart never leave 10 quiet seconds, so the debounce never fires and only the 60 s
  // ticks upload. Integer tenths keep the send times exact.
  for (int tenths = 25; tenths <= 1275; tenths += 50) {  // 2.5 s, 7.5 s, ... 127.5 s
    f.at(tenths / 10.0);
    f.send(network_payload(std::to_string(tenths)));
  }
  f.at(130);
  const auto times = f.call_times();
  ASSERT_EQ(times.size(), 2u);
  EXPECT_AROUND(times[0], 60.0);
  EXPECT_AROUND(times[1], 120.0);
  // The second payload of a kind replaced the first: each upload sent the latest list.
  const auto calls = f.backend->activity_calls();
  // "575" is the payload sent at 57.5 s, the last one before the 60 s tick. "1175" is the one at
  // 117.5 s, the last before the 120 s tick.
  EXPECT_EQ(calls[0].networks.at(0).gatewayIp, "575");
  EXPECT_EQ(calls[1].networks.at(0).gatewayIp, "1175");
}

// The payload at 55 s goes out with the 60 s tick. The debounce due at 65 s then finds nothing
// pending, so there is one call, one entry and one event.
TEST(ActivityPipeline, PayloadJustBeforeTickThenDebounceFindsNothing) {
  PipelineFixture f(true);
  f.at(55);
  f.send(network_payload("10.0.0.1"));
  f.at(75);
  const auto times = f.call_times();
  ASSERT_EQ(times.size(), 1u);
  EXPECT_AROUND(times[0], 60.0);
  EXPECT_EQ(f.log->activity_log_snapshot().size(), 1u);
  EXPECT_EQ(f.log_events(), 1u);  // the empty debounce upload announced nothing
}

// While signed out, payloads give no call, no log entry, no heartbeat or office call, and no
// event.
TEST(ActivityPipeline, SignedOutPayloadsAreDropped) {
  PipelineFixture f(false);
  f.send(network_payload("10.0.0.1"));
  f.send(monitor_payload("SN1"));
  f.at(70);
  EXPECT_TRUE(f.backend->activity_calls().empty());
  EXPECT_TRUE(f.log->activity_log_snapshot().empty());
  EXPECT_TRUE(f.journal->lines().empty());
  EXPECT_EQ(f.log_events(), 0u);
}

// A connected Wi-Fi default route, used to fill the network cache for the sign-in tests.
NetworkState office_network_state() {
  NetworkConnection wifi;
  wifi.interfaceName = "wlan0";
  wifi.interfaceKind = "wifi";
  wifi.isDefault = true;
  wifi.gatewayIp = "192.168.1.1";
  wifi.subnets = {"192.168.1.0/24"};
  wifi.ssid = "Office";
  NetworkState state;
  state.connected = true;
  state.connections = {wifi};
  return state;
}

// Registers a network cache that already holds a result, so a sign-in has network state to queue.
void fill_network_cache(testing::FakeApp& app) {
  auto cache = std::make_shared<NetworkCache>();
  cache->result = office_network_state();
  app.handle.manage(cache);
}

// Two monitors. The second is marked unrecognized and is expected to be left out of the upload.
void fill_monitor_cache(testing::FakeApp& app) {
  MonitorInfo desk;
  desk.deviceName = "card0-DP-1";
  desk.monitorName = "DELL U2720Q";
  desk.manufacturerId = "DEL";
  desk.productCode = "0xA0B1";
  desk.serialNumber = "SN123";
  MonitorInfo unknown;
  unknown.deviceName = "card0-HDMI-A-1";
  unknown.unrecognized = true;
  auto cache = std::make_shared<MonitorCache>();
  cache->result = std::vector<MonitorInfo>{desk, unknown};
  app.handle.manage(cache);
}

void empty_monitor_cache(testing::FakeApp& app) {
  app.handle.manage(std::make_shared<MonitorCache>());
}

// Signing in at 5 s queues both cached kinds, and they are uploaded about one debounce later, at
// 15 s. The test waits for the sign-in's event before moving on to 25 s.
TEST(ActivityPipeline, SignInWithFullCachesUploadsAboutOneDebounceLater) {
  PipelineFixture f(false, [](testing::FakeApp& app) {
    fill_network_cache(app);
    fill_monitor_cache(app);
  });
  f.at(5);
  f.publish({2, true});
  ASSERT_TRUE(f.app.shell->wait_for_events("activity-log-updated", 1, 2s));
  f.at(25);
  const auto times = f.call_times();
  ASSERT_EQ(times.size(), 1u);
  EXPECT_AROUND(times[0], 15.0);
  const auto calls = f.backend->activity_calls();
  ASSERT_EQ(calls[0].networks.size(), 1u);
  EXPECT_EQ(calls[0].networks[0].gatewayIp, "192.168.1.1");
  ASSERT_EQ(calls[0].monitors.size(), 1u);  // the unrecognised monitor is left out
  const auto entries = f.log->activity_log_snapshot();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kinds,
            (std::vector{ActivityKind::NetworkChanged, ActivityKind::MonitorChanged}));
}

// Caches registered without a result, and caches not registered at all, both give one event for
// the sign-in and never a call.
TEST(ActivityPipeline, SignInWithUninitialisedOrMissingCachesQueuesNothing) {
  struct Row {
    const char* name;
    PipelineFixture::Prepare prepare;
  };
  const Row rows[] = {
      {"not initialized",
       [](testing::FakeApp& app) {
         app.handle.manage(std::make_shared<NetworkCache>());
         empty_monitor_cache(app);
       }},
      {"not registered", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PipelineFixture f(false, row.prepare);
    f.at(2);  // the task marks the value current at its start as seen
    f.publish({2, true});
    ASSERT_TRUE(f.app.shell->wait_for_events("activity-log-updated", 1, 2s));
    f.at(20);
    EXPECT_TRUE(f.backend->activity_calls().empty());
    EXPECT_EQ(f.log_events(), 1u);
  }
}

// The first payload is uploaded at the debounce. The monitor payload at 15 s is still pending when
// sign-out at 17 s empties the log. Up to 70 s, neither the debounce due at 25 s nor the 60 s tick
// uploads it, and the payload sent while signed out is dropped.
TEST(ActivityPipeline, SignOutEmptiesLogAndDiscardsPendingWork) {
  PipelineFixture f(true);
  f.send(network_payload("10.0.0.1"));
  ASSERT_TRUE(f.backend->wait_activity_calls(1, 2s));
  f.at(15);
  f.send(monitor_payload("SN1"));  // pending, debounce armed
  f.at(17);
  EXPECT_EQ(f.log->activity_log_snapshot().size(), 1u);
  f.publish({2, false});
  ASSERT_TRUE(f.app.shell->wait_for_events("activity-log-updated", 2, 2s));
  EXPECT_TRUE(f.log->activity_log_snapshot().empty());
  f.send(network_payload("10.0.0.2"));  // signed out: dropped
  f.at(70);
  EXPECT_EQ(f.backend->activity_calls().size(), 1u);
  EXPECT_TRUE(f.log->activity_log_snapshot().empty());
  EXPECT_EQ(f.log_events(), 2u);
}

TEST(ActivityPipeline, ChangeSeenAfterAStalledUploadDiscardsWaitingPayloads) {
  PipelineFixture f(true);
  // An outcome of nullopt is a success with no office, delayed by 10 s.
  f.backend->script_activity({ActivityOutcome{std::nullopt}, 10 * kSecond, {}});
  f.send(network_payload("10.0.0.1"));
  ASSERT_TRUE(f.backend->wait_activity_calls(1, 2s));
  // While the upload is under way: a payload waits in the channel, then a new sign-in.
  f.send(monitor_payload("SN1"));
  f.publish({2, true});
  f.at(40);
  // The change is handled first, so the waiting payload never reaches a slot.
  EXPECT_EQ(f.backend->activity_calls().size(), 1u);
  EXPECT_TRUE(f.log->activity_log_snapshot().empty());
  EXPECT_EQ(f.log_events(), 2u);  // the upload's event, then the reset's
}

// The scripted callback publishes a sign-out while the call is in flight. Only the heartbeat stop
// is journaled; a kept outcome with an office would also give a start and an office line. The log
// ends empty after two events.
TEST(ActivityPipeline, SignOutDuringUploadDiscardsTheOutcome) {
  PipelineFixture f(true);
  f.backend->script_activity(
      {ActivityOutcome{DetectedOffice{"7f0c", "Head office"}}, 2 * kSecond, [&f] {
         f.publish({2, false});
       }});
  f.send(network_payload("10.0.0.1"));
  ASSERT_TRUE(f.app.shell->wait_for_events("activity-log-updated", 2, 2s));
  EXPECT_EQ(f.journal->lines(), std::vector<std::string>{"stop"});
  EXPECT_TRUE(f.log->activity_log_snapshot().empty());
}

TEST(ActivityPipeline, StalledUploadIsFollowedByMissedTicksBackToBack) {
  PipelineFixture f(true);
  const auto transient = ActivityOutcome{std::unexpected(CallError::transient("timed out"))};
  // Four transient outcomes are scripted, the first stalling 200 s, so a single payload leads to
  // five calls.
  f.backend->script_activity({transient, 200 * kSecond, {}});  // from 10 s to 210 s
  f.backend->script_activity({transient, {}, {}});
  f.backend->script_activity({transient, {}, {}});
  f.backend->script_activity({transient, {}, {}});
  f.send(network_payload("10.0.0.1"));
  f.at(250);
  const auto times = f.call_times();
  ASSERT_EQ(times.size(), 5u);
  EXPECT_LT(times[0], 30.0);  // the debounce, long before the first tick
  // Ticks due at 60, 120 and 180 s are delivered at once after the stall, each retrying; the
  // stall is measured from the first call, whose debounce may itself have woken late.
  const double stall_end = times[0] + 200.0;
  for (std::size_t i = 1; i <= 3; ++i) EXPECT_AROUND(times[i], stall_end);
  // Then the schedule goes on from its start: 240 s, not a period after the burst.
  EXPECT_AROUND(times[4], 240.0);
  const auto calls = f.backend->activity_calls();
  // Every attempt carries the capture time of the first, because the one entry is retried rather
  // than replaced.
  for (const auto& c : calls) EXPECT_EQ(c.captured_at, calls[0].captured_at);
  const auto entries = f.log->activity_log_snapshot();
  ASSERT_EQ(entries.size(), 1u);
  // The single entry, reused across all five attempts, ends as sent.
  EXPECT_EQ(entries[0].status, ActivityStatus::sent());
}

// Closing the channel ends the task before the debounce due at 10 s, so the pending payload is
// never uploaded.
TEST(ActivityPipeline, ClosingThePayloadChannelEndsTheTaskWithoutUploading) {
  PipelineFixture f(true);
  f.send(network_payload("10.0.0.1"));
  f.payloads.reset();
  EXPECT_TRUE(f.task.wait_for(2s));
  f.at(15);
  EXPECT_TRUE(f.backend->activity_calls().empty());
}

// Dropping the only auth-state sender is enough to end the pipeline task.
TEST(ActivityPipeline, LosingTheAuthStateSenderEndsTheTask) {
  PipelineFixture f(true);
  f.at(2);
  f.auth_tx.reset();
  EXPECT_TRUE(f.task.wait_for(2s));
}

}  // namespace
}  // namespace quillora
