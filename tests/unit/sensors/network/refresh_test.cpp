// The pieces of the network sensor on their own: the refresh, the cache's command, the change
// callbacks and their shutdown, and starting the sensors.

#include <gtest/gtest.h>

#include <thread>

#include "runtime/channel.hpp"
#include "sensors/network/network_cache.hpp"
#include "sensors/network/network_sensor.hpp"
#include "support/fake_app.hpp"
#include "unit/sensors/network/builders.hpp"
#include "unit/sensors/network/fake_network_platform.hpp"

namespace quillora::testing {
namespace {

using namespace std::chrono_literals;

// One Ethernet link with its route and gateway neighbor, and no address row.
FakeTables one_ethernet() {
  FakeTables t;
  t.routes_v4 = {default_route(2, 100, "10.0.0.1")};
  t.links = {link(2, "eth0", kEthernet)};
  t.neighbors_v4 = {neighbor(2, "10.0.0.1", mac(1))};
  return t;
}

// Before any refresh the cache answers "Not initialized"; after one refresh it returns the
// serialized state of the same tables.
TEST(GetNetworkInfo, AnswersFromTheCache) {
  FakeApp app;
  app.handle.manage(std::make_shared<NetworkCache>());
  auto before = get_network_info(*app.handle.state<NetworkCache>());
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(before.error(), "Not initialized");

  FakeNetworkPlatform platform(one_ethernet());
  refresh_and_emit(app.handle, platform);
  auto after = get_network_info(*app.handle.state<NetworkCache>());
  ASSERT_TRUE(after.has_value());
  // The fake's tables are unchanged, so collecting again gives the same state that was cached.
  EXPECT_EQ(after->text, serialize_network_state(*collect_network_state(platform)));
}

// Fails with a fixed message whatever the tables hold, to drive refresh_and_emit down its error
// path.
NetworkResult failing_collect(NetworkPlatform&) {
  return std::unexpected(std::string("no tables"));
}

TEST(RefreshAndEmit, AFailingCollectorEmitsItsErrorOnce) {
  FakeApp app;
  app.handle.manage(std::make_shared<NetworkCache>());
  auto [tx, rx] = rt::unbounded_channel<SensorPayload>();
  app.handle.manage(std::make_shared<SensorPayloadSender>(SensorPayloadSender{tx}));
  FakeNetworkPlatform platform;
  ::testing::internal::CaptureStderr();
  refresh_and_emit(app.handle, platform, failing_collect);
  // The second call yields the same error, and since that equals the cached result only one
  // network-error event is emitted.
  refresh_and_emit(app.handle, platform, failing_collect);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[network-watcher] refresh_and_emit error: no tables\nnetwork sensor: no tables\n");
  auto errors = app.shell->events("network-error");
  ASSERT_EQ(errors.size(), 1u);
  // The event payload is the message as a JSON string.
  EXPECT_EQ(errors[0].payload, "\"no tables\"");
  // A failed collection sends no payload.
  EXPECT_FALSE(rx.try_recv().has_value());
  // The error itself is cached, so get_network_info would answer with it.
  EXPECT_EQ(cached_result(*app.handle.state<NetworkCache>()).error(), "no tables");
}

TEST(NetworkResultsDiffer, ByKindAndContent) {
  const NetworkResult error_a = std::unexpected(std::string("a"));
  const NetworkResult error_b = std::unexpected(std::string("b"));
  const NetworkResult offline = NetworkState{};
  NetworkState warned;
  warned.error = "w";
  // Results differ when one is an error and the other a state, or when contents differ; a state
  // carrying a warning differs from one without.
  EXPECT_TRUE(network_results_differ(error_a, offline));
  EXPECT_TRUE(network_results_differ(error_a, error_b));
  EXPECT_FALSE(network_results_differ(error_a, error_a));
  EXPECT_FALSE(network_results_differ(offline, NetworkResult(NetworkState{})));
  EXPECT_TRUE(network_results_differ(offline, NetworkResult(warned)));
}

TEST(NotifyTrigger, CountsItselfAndHonoursTheStoppedFlag) {
  CallbackContext context;
  context.stopped = std::make_shared<std::atomic<bool>>(false);
  int calls = 0;
  context.trigger = [&] { ++calls; };
  // Runs the trigger once while not stopped; after the shared flag is set, neither notify_trigger
  // nor the MIB thunk calls it, and in_flight ends at zero.
  notify_trigger(&context);
  context.stopped->store(true);
  notify_trigger(&context);
  mib_notification_thunk(&context);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(context.in_flight.load(), 0u);
}

TEST(NetworkNotifier, ShutdownWaitsForACallbackInFlightAndSilencesLaterOnes) {
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  auto context = std::make_shared<CallbackContext>();
  context->stopped = stopped;
  std::atomic<int> calls{0};
  std::atomic<bool> entered{false}, finished{false};
  context->trigger = [&] {
    ++calls;
    entered = true;
    std::this_thread::sleep_for(100ms);
    finished = true;
  };
  // The notifier shares the stopped flag with the context, so its shutdown also silences the
  // thunks that read that context.
  NetworkNotifier notifier(stopped, context, {}, std::nullopt, 5ms);
  std::thread callback([&] { mib_notification_thunk(context.get()); });
  while (!entered) std::this_thread::yield();
  notifier.shutdown();
  EXPECT_TRUE(finished) << "shutdown returned while a callback was running";
  callback.join();
  // After shutdown the Wi-Fi thunk is ignored, and a null context is accepted without a call.
  wlan_notification_thunk(context.get());
  notify_trigger(nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(context->in_flight.load(), 0u);
  notifier.shutdown();  // a second shutdown returns at once
}

// Starts and stops without fail, so only the network sensor's failure is under test.
class AlwaysRunning : public Sensor {
 public:
  std::string id() const override { return "monitor"; }
  std::string name() const override { return "Monitor Sensor"; }
  std::expected<void, std::string> start(AppHandle) override {
    running_ = true;
    return {};
  }
  std::expected<void, std::string> stop() override {
    running_ = false;
    return {};
  }
  SensorStatus status() const override {
    return running_ ? SensorStatus::running() : SensorStatus::stopped();
  }

 private:
  bool running_ = false;
};

TEST(StartAllSensors, AFailingNetworkSensorLeavesTheOtherRunning) {
  FakeApp app;
  app.handle.manage(std::make_shared<NetworkCache>());
  auto fake = std::make_shared<FakeNetworkPlatform>();
  // Every MIB registration and the Wi-Fi open fail, so the network sensor's start fails.
  for (auto kind : {NetworkChangeKind::Routes, NetworkChangeKind::Interfaces})
    for (auto family : {AddressFamily::V4, AddressFamily::V6})
      fake->subscribe_errors[{kind, family}] = 1;
  fake->wifi_open_error = 2;
  std::vector<std::unique_ptr<Sensor>> sensors;
  sensors.push_back(std::make_unique<AlwaysRunning>());
  sensors.push_back(std::make_unique<NetworkSensor>(fake));
  ::testing::internal::CaptureStderr();
  start_all_sensors(sensors, app.handle);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The failure is reported on stderr, prefixed with the sensor's id, while the other sensor is
  // still started.
  EXPECT_NE(err.find("Failed to start sensor 'network': Failed to register Windows network "
                     "change notifications: NotifyRouteChange2 failed for family "
                     "ADDRESS_FAMILY(2): WIN32_ERROR(1); "),
            std::string::npos)
      << err;
  EXPECT_TRUE(sensors[0]->status().is_running());
  EXPECT_FALSE(sensors[1]->status().is_running());
}

}  // namespace
}  // namespace quillora::testing
