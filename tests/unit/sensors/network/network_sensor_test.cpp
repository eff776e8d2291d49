// The network sensor's life cycle over a fake platform, with short durations handed in.

#include "sensors/network/network_sensor.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "runtime/channel.hpp"
#include "sensors/network/network_cache.hpp"
#include "support/fake_app.hpp"
#include "unit/sensors/network/builders.hpp"
#include "unit/sensors/network/fake_network_platform.hpp"

namespace quillora::testing {
namespace {

using namespace std::chrono_literals;
using Kind = NetworkChangeKind;
using Family = AddressFamily;

// One Ethernet link with its route, address and neighbor rows, which the start test expects to
// collect as exactly one connection.
FakeTables ethernet_only() {
  FakeTables t;
  t.routes_v4 = {default_route(2, 100, "10.0.0.1")};
  t.links = {link(2, "eth0", kEthernet)};
  t.addresses = {address(2, "10.0.0.5", 24)};
  t.neighbors_v4 = {neighbor(2, "10.0.0.1", mac(1))};
  return t;
}

// Adds a second link with its own route, neighbor and Wi-Fi rows, so switching to these tables
// changes the snapshot to two connections.
FakeTables ethernet_and_wifi() {
  FakeTables t = ethernet_only();
  t.routes_v4.push_back(default_route(3, 600, "192.168.1.1"));
  t.links.push_back(link(3, "wlan0", kWifi));
  t.neighbors_v4.push_back(neighbor(3, "192.168.1.1", mac(2)));
  t.wifi = {wifi("wlan0", "Office", 1)};
  return t;
}

// Each test gets a fresh app with a NetworkCache and a payload sender managed; the receiver sits
// in an optional so a test can destroy it and close the channel.
struct SensorFixture : ::testing::Test {
  FakeApp app;
  std::shared_ptr<FakeNetworkPlatform> platform =
      std::make_shared<FakeNetworkPlatform>(ethernet_only());
  std::optional<rt::UnboundedReceiver<SensorPayload>> payloads;

  void SetUp() override {
    app.handle.manage(std::make_shared<NetworkCache>());
    auto [tx, rx] = rt::unbounded_channel<SensorPayload>();
    app.handle.manage(std::make_shared<SensorPayloadSender>(SensorPayloadSender{tx}));
    payloads.emplace(std::move(rx));
  }

  // Each network-updated event is one snapshot the sensor announced as changed.
  std::size_t updates() const { return app.shell->events("network-updated").size(); }
  // Drains without blocking, so it returns only what was already sent; callers wait for events or
  // sleep first.
  std::vector<SensorPayload> take_payloads() {
    std::vector<SensorPayload> out;
    while (auto p = payloads->try_recv()) out.push_back(std::move(*p));
    return out;
  }
  // Waits until the platform's route tables were read `reads` times in all.
  bool wait_for_route_reads(int reads, std::chrono::milliseconds timeout = 3s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // Polls every millisecond and returns false once the timeout passes, so a refresh that never
    // comes fails an assertion instead of hanging.
    while (platform->route_reads() < reads) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  // Only the quiet time and poll period vary; the 60 s default poll keeps polling out of short
  // tests.
  NetworkSensorTimings quick(std::chrono::milliseconds quiet = 40ms,
                             std::chrono::milliseconds poll = 60s) {
    return NetworkSensorTimings{quiet, poll, 5ms};
  }
};

// start collects once before registering anything, as the stderr order shows: the refresh line
// first, then four MIB registrations and the Wi-Fi one, for 5 live subscriptions.
TEST_F(SensorFixture, StartRefreshesFirstThenRegistersEverything) {
  NetworkSensor sensor(platform, quick());
  EXPECT_EQ(sensor.id(), "network");
  EXPECT_EQ(sensor.name(), "Network Sensor");
  ::testing::internal::CaptureStderr();
  // Stderr is captured around start alone, so the text must match exactly, line order included.
  ASSERT_TRUE(sensor.start(app.handle).has_value());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[network-watcher] refresh_and_emit: connected=true, connections=1 ([\"ethernet\"])\n"
            "[network-watcher] NotifyRouteChange2 registered for family ADDRESS_FAMILY(2)\n"
            "[network-watcher] NotifyRouteChange2 registered for family ADDRESS_FAMILY(23)\n"
            "[network-watcher] NotifyIpInterfaceChange registered for family ADDRESS_FAMILY(2)\n"
            "[network-watcher] NotifyIpInterfaceChange registered for family ADDRESS_FAMILY(23)\n"
            "[network-watcher] WlanRegisterNotification registered (ACM)\n");
  EXPECT_TRUE(sensor.status().is_running());
  EXPECT_EQ(platform->live_subscriptions(), 5u);

  auto events = app.shell->events("network-updated");
  ASSERT_EQ(events.size(), 1u);
  auto cached = cached_result(*app.handle.state<NetworkCache>());
  ASSERT_TRUE(cached.has_value());
  // The event payload must equal the serialized cached state, so both come from the same snapshot.
  EXPECT_EQ(events[0].payload, serialize_network_state(*cached));
  auto sent = take_payloads();
  ASSERT_EQ(sent.size(), 1u);
  // One item in the first payload, matching the single Ethernet link.
  ASSERT_EQ(std::get<SensorPayload::Networks>(sent[0].items).size(), 1u);

  // Starting a running sensor does nothing.
  const int reads = platform->route_reads();
  ASSERT_TRUE(sensor.start(app.handle).has_value());
  EXPECT_EQ(platform->route_reads(), reads);
  EXPECT_EQ(platform->live_subscriptions(), 5u);
}

TEST_F(SensorFixture, RegistrationFailures) {
  // Failures are joined with "; " in a fixed order, routes before interfaces and V4 before V6,
  // with the Wi-Fi failure appended after them.
  const std::string all_mib =
      "NotifyRouteChange2 failed for family ADDRESS_FAMILY(2): WIN32_ERROR(13); "
      "NotifyRouteChange2 failed for family ADDRESS_FAMILY(23): WIN32_ERROR(13); "
      "NotifyIpInterfaceChange failed for family ADDRESS_FAMILY(2): WIN32_ERROR(13); "
      "NotifyIpInterfaceChange failed for family ADDRESS_FAMILY(23): WIN32_ERROR(13); ";
  const std::map<FakeNetworkPlatform::Key, int> every_mib = {{{Kind::Routes, Family::V4}, 13},
                                                             {{Kind::Routes, Family::V6}, 13},
                                                             {{Kind::Interfaces, Family::V4}, 13},
                                                             {{Kind::Interfaces, Family::V6}, 13}};
  struct Row {
    const char* name;
    std::map<FakeNetworkPlatform::Key, int> mib_errors;
    std::optional<int> open_error, register_error;
    std::size_t live;   // subscriptions left when running
    std::string error;  // empty: start succeeds
  };
  // Start fails only when every source fails, MIB and Wi-Fi alike. Live counts are five sources
  // minus the failed ones: 5 − 2 = 3, 5 − 4 = 1, 5 − 1 = 4.
  const Row rows[] = {
      {"some MIB registrations fail",
       {{{Kind::Routes, Family::V6}, 97}, {{Kind::Interfaces, Family::V4}, 1}},
       {},
       {},
       3,
       ""},
      {"every MIB registration fails, Wi-Fi works", every_mib, {}, {}, 1, ""},
      {"Wi-Fi unavailable, MIB works", {}, 2, {}, 4, ""},
      {"everything fails at opening Wi-Fi",
       every_mib,
       2,
       {},
       0,
       "Failed to register Windows network change notifications: " + all_mib +
           "WlanOpenHandle failed: 2"},
      {"everything fails at registering Wi-Fi",
       every_mib,
       {},
       95,
       0,
       "Failed to register Windows network change notifications: " + all_mib +
           "WlanRegisterNotification failed: 95"},
  };
  for (const Row& row : rows) {
    // Each row builds its own app and platform, so one row's subscriptions or cached state cannot
    // leak into the next.
    FakeApp fresh;
    fresh.handle.manage(std::make_shared<NetworkCache>());
    auto fake = std::make_shared<FakeNetworkPlatform>(ethernet_only());
    fake->subscribe_errors = row.mib_errors;
    fake->wifi_open_error = row.open_error;
    fake->wifi_register_error = row.register_error;
    NetworkSensor sensor(fake, quick());
    ::testing::internal::CaptureStderr();
    auto started = sensor.start(fresh.handle);
    ::testing::internal::GetCapturedStderr();
    if (row.error.empty()) {
      ASSERT_TRUE(started.has_value()) << row.name << ": " << started.error();
      EXPECT_TRUE(sensor.status().is_running()) << row.name;
      EXPECT_EQ(fake->live_subscriptions(), row.live) << row.name;
    } else {
      ASSERT_FALSE(started.has_value()) << row.name;
      EXPECT_EQ(started.error(), row.error) << row.name;
      EXPECT_FALSE(sensor.status().is_running()) << row.name;
      // On failure the sensor must release whatever did register and close the Wi-Fi client.
      EXPECT_EQ(fake->live_subscriptions(), 0u) << row.name;
      EXPECT_FALSE(fake->wifi_client_open()) << row.name;
      // The first snapshot stays cached and announced.
      EXPECT_TRUE(cached_result(*fresh.handle.state<NetworkCache>()).has_value());
      // One event only: the refresh that ran before registration is not undone by the failure.
      EXPECT_EQ(fresh.shell->events("network-updated").size(), 1u) << row.name;
    }
  }
}

// Fifty ticks 4 ms apart stay well inside the 250 ms quiet time, so only one refresh should
// follow, and only after the last tick.
TEST_F(SensorFixture, BurstOfChangesGivesOneRefreshAfterTheQuietTime) {
  NetworkSensor sensor(platform, quick(250ms));
  ASSERT_TRUE(sensor.start(app.handle).has_value());
  take_payloads();
  const int reads = platform->route_reads();
  platform->set_tables(ethernet_and_wifi());
  const auto first = std::chrono::steady_clock::now();
  for (int i = 0; i < 50; ++i) {
    // i % 2 alternates Routes and Interfaces, and i % 3 picks V6 on every third tick (0, 3, 6…),
    // so all four kinds fire.
    platform->fire(i % 2 ? Kind::Routes : Kind::Interfaces, i % 3 ? Family::V4 : Family::V6);
    std::this_thread::sleep_for(4ms);
  }
  const auto last = std::chrono::steady_clock::now();  // taken before the tick is sent
  // The Wi-Fi tick comes after last was taken, so measuring from last gives a lower bound on the
  // wait.
  platform->fire_wifi();
  // A burst stretched past 400 ms could let the window close midway, so the test stops rather than
  // misreport.
  ASSERT_LT(last - first, 400ms) << "the burst took too long to mean anything";
  std::this_thread::sleep_for(50ms);
  // 50 ms after the last tick is still inside the quiet time, so no read may have happened yet.
  EXPECT_EQ(platform->route_reads(), reads) << "refreshed inside the quiet time";
  ASSERT_TRUE(app.shell->wait_for_events("network-updated", 2, 3s));
  EXPECT_GE(std::chrono::steady_clock::now() - last, 250ms);
  // Waiting another full quiet time catches a second refresh; reads + 2 means exactly one, because
  // each refresh reads both route tables.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(platform->route_reads(), reads + 2) << "one refresh reads both route tables";
  EXPECT_EQ(updates(), 2u);
  auto sent = take_payloads();
  ASSERT_EQ(sent.size(), 1u);
  // Two items, because the new tables add the Wi-Fi connection.
  EXPECT_EQ(std::get<SensorPayload::Networks>(sent[0].items).size(), 2u);
}

TEST_F(SensorFixture, TicksFasterThanTheQuietTimeHoldTheRefreshBack) {
  // A tick every 50 ms against a 300 ms quiet time should hold the refresh back until the ticks
  // stop.
  constexpr auto kQuiet = 300ms;
  NetworkSensor sensor(platform, quick(kQuiet));
  ASSERT_TRUE(sensor.start(app.handle).has_value());
  const int reads = platform->route_reads();
  auto last = std::chrono::steady_clock::now();
  auto widest_gap = std::chrono::steady_clock::duration::zero();
  for (int i = 0; i < 16; ++i) {
    platform->fire(Kind::Routes, Family::V4);
    const auto now = std::chrono::steady_clock::now();
    widest_gap = std::max(widest_gap, now - last);
    last = now;
    std::this_thread::sleep_for(50ms);
  }
  if (widest_gap < kQuiet - 50ms) {  // a stalled machine would open the window by itself
    EXPECT_EQ(platform->route_reads(), reads);
  }
  // Once the loop ends the ticks stop, so one refresh must follow.
  ASSERT_TRUE(wait_for_route_reads(reads + 2));
}

// The refresh after this tick reads the tables (reads + 2) but finds them unchanged, so it emits
// no event and sends no payload.
TEST_F(SensorFixture, UnchangedRefreshIsSilent) {
  NetworkSensor sensor(platform, quick(20ms));
  ASSERT_TRUE(sensor.start(app.handle).has_value());
  take_payloads();
  const int reads = platform->route_reads();
  platform->fire(Kind::Routes, Family::V4);
  ASSERT_TRUE(wait_for_route_reads(reads + 2));
  // Gives an unwanted emit time to show up before counting.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(updates(), 1u);
  EXPECT_TRUE(take_payloads().empty());
}

TEST_F(SensorFixture, VerifyPollFindsAChangeNoNotificationReported) {
  FakeTables tables = ethernet_only();
  tables.neighbors_v4.clear();  // the gateway's MAC is not learned yet
  platform->set_tables(tables);
  // No notification is fired in this test; only the 50 ms poll can notice the neighbor row coming
  // back.
  NetworkSensor sensor(platform, quick(10ms, 50ms));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(sensor.start(app.handle).has_value());
  // A missing neighbor entry is a partial error: start still succeeds, logs it, and publishes
  // gatewayMac as null.
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "network sensor: partial error: Could not resolve gateway hardware address for "
                "10.0.0.1\n"),
            std::string::npos);
  EXPECT_NE(app.shell->events("network-updated")[0].payload.find("\"gatewayMac\":null"),
            std::string::npos);
  // Silent polls while nothing changes.
  ASSERT_TRUE(wait_for_route_reads(platform->route_reads() + 4));
  // Four route reads are two polls, and both found the same state and stayed silent.
  EXPECT_EQ(updates(), 1u);
  // Restoring the neighbor row changes the snapshot without any tick, so a poll has to pick it up.
  platform->set_tables(ethernet_only());
  ASSERT_TRUE(app.shell->wait_for_events("network-updated", 2, 3s));
  // The second snapshot no longer carries the partial error.
  EXPECT_NE(app.shell->events("network-updated")[1].payload.find("\"error\":null"),
            std::string::npos);
}

TEST_F(SensorFixture, StopThenStartRunsAsBefore) {
  NetworkSensor sensor(platform, quick(20ms, 100ms));
  ASSERT_TRUE(sensor.start(app.handle).has_value());
  ASSERT_TRUE(sensor.stop().has_value());
  EXPECT_FALSE(sensor.status().is_running());
  // stop drops all five subscriptions and closes the Wi-Fi client.
  EXPECT_EQ(platform->live_subscriptions(), 0u);
  EXPECT_FALSE(platform->wifi_client_open());
  EXPECT_TRUE(sensor.stop().has_value());  // a second stop does nothing

  const int reads = platform->route_reads();
  // With nothing registered this tick reaches nothing, and no poll runs while stopped, so the read
  // count must not move.
  platform->fire(Kind::Routes, Family::V4);
  std::this_thread::sleep_for(250ms);  // past the quiet time and two poll periods
  EXPECT_EQ(platform->route_reads(), reads);

  ASSERT_TRUE(sensor.start(app.handle).has_value());
  EXPECT_TRUE(sensor.status().is_running());
  EXPECT_EQ(platform->live_subscriptions(), 5u);
  EXPECT_EQ(updates(), 1u) << "the same snapshot is not announced again";
  // A change after the restart shows that the new registrations deliver ticks again.
  platform->set_tables(ethernet_and_wifi());
  platform->fire(Kind::Interfaces, Family::V6);
  ASSERT_TRUE(app.shell->wait_for_events("network-updated", 2, 3s));
}

// stop must not wait out a pending 300 ms quiet time; the pending tick is dropped, so no read
// follows.
TEST_F(SensorFixture, StopDropsTicksStillInsideTheQuietTime) {
  NetworkSensor sensor(platform, quick(300ms));
  ASSERT_TRUE(sensor.start(app.handle).has_value());
  const int reads = platform->route_reads();
  platform->fire(Kind::Routes, Family::V4);
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(sensor.stop().has_value());
  // 250 ms leaves margin below the 300 ms window.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 250ms) << "stop waited for the window";
  EXPECT_EQ(platform->route_reads(), reads);
}

// Empty tables yield no connections, and the change must still send a payload, with an empty list.
TEST_F(SensorFixture, ChangeToNoConnectionsSendsAnEmptyList) {
  NetworkSensor sensor(platform, quick(10ms));
  ASSERT_TRUE(sensor.start(app.handle).has_value());
  take_payloads();
  platform->set_tables(FakeTables{});
  platform->fire(Kind::Routes, Family::V4);
  ASSERT_TRUE(app.shell->wait_for_events("network-updated", 2, 3s));
  // Lets the payload sent with the event arrive before draining.
  std::this_thread::sleep_for(20ms);
  auto sent = take_payloads();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::get<SensorPayload::Networks>(sent[0].items).empty());
}

// Covers an app that never managed a SensorPayloadSender and a sender whose receiver is destroyed;
// in both cases events still go out.
TEST_F(SensorFixture, MissingSenderOrClosedChannelOnlyLosesPayloads) {
  FakeApp bare;
  bare.handle.manage(std::make_shared<NetworkCache>());
  auto fake = std::make_shared<FakeNetworkPlatform>(ethernet_only());
  NetworkSensor without_sender(fake, quick(10ms));
  ASSERT_TRUE(without_sender.start(bare.handle).has_value());
  EXPECT_EQ(bare.shell->events("network-updated").size(), 1u);

  payloads.reset();  // the pipeline is gone
  // Uses the fixture app, whose sender still points at the closed channel.
  NetworkSensor closed(platform, quick(10ms));
  ASSERT_TRUE(closed.start(app.handle).has_value());
  platform->set_tables(ethernet_and_wifi());
  platform->fire(Kind::Routes, Family::V4);
  ASSERT_TRUE(app.shell->wait_for_events("network-updated", 2, 3s));
  // Sending into the closed channel after the change must not stop the sensor.
  EXPECT_TRUE(closed.status().is_running());
}

}  // namespace
}  // namespace quillora::testing
