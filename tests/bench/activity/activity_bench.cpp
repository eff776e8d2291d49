// Cost of one payload through the pipeline's accept path, and of answering the log snapshot.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include "activity/pipeline.hpp"
#include "activity/sensor_caches.hpp"
#include "sensors/monitor/monitor_cache.hpp"
#include "sensors/network/network_cache.hpp"
#include "support/fake_app.hpp"

namespace quillora {
namespace {

NetworkConnection connection(int i) {
  NetworkConnection c;
  c.interfaceName = "eth" + std::to_string(i);
  c.interfaceKind = i % 2 ? "wifi" : "ethernet";
  c.isDefault = i == 0;
  c.gatewayIp = "10.0." + std::to_string(i) + ".1";
  c.gatewayMac = "aa:bb:cc:dd:ee:" + std::to_string(10 + i);
  c.subnets = {"10.0." + std::to_string(i) + ".0/24", "fd00:" + std::to_string(i) + "::/64"};
  if (i % 2) {
    c.ssid = "Office-" + std::to_string(i);
    c.bssid = "11:22:33:44:55:" + std::to_string(10 + i);
  }
  return c;
}

MonitorInfo monitor(int i) {
  MonitorInfo m;
  m.deviceName = "card0-DP-" + std::to_string(i);
  m.deviceString = "DisplayPort";
  m.deviceId = "DP-" + std::to_string(i);
  m.monitorName = "DELL U2720Q";
  m.manufacturer = "Dell Inc.";
  m.manufacturerId = "DEL";
  m.productCode = "0xA0B1";
  m.serialNumber = "SN" + std::to_string(1000 + i);
  m.manufactureWeek = 12;
  m.manufactureYear = 2021;
  m.edidHex = std::string(512, 'a');
  m.rawEdidLen = 256;
  return m;
}

NetworkState network_state(int connections) {
  NetworkState state;
  state.connected = true;
  for (int i = 0; i < connections; ++i) state.connections.push_back(connection(i));
  return state;
}

std::vector<MonitorInfo> monitors(int count) {
  std::vector<MonitorInfo> out;
  for (int i = 0; i < count; ++i) out.push_back(monitor(i));
  return out;
}

// What the pipeline does for each received payload: copy both caches for the filter, queue the
// payload and keep its copy as the latest of its kind.
void BM_PayloadThroughPipeline(benchmark::State& state) {
  testing::FakeApp app;
  auto network_cache = std::make_shared<NetworkCache>();
  network_cache->result = network_state(20);
  app.handle.manage(network_cache);
  auto monitor_cache = std::make_shared<MonitorCache>();
  monitor_cache->result = monitors(4);
  app.handle.manage(monitor_cache);
  auto [tx, auth] = rt::watch_channel(AuthState{1, true});
  const SensorPayload payload{
      network_activity_items_from_connections(network_state(20).connections)};

  PendingSlots slots = make_pending_slots();
  LastPayloads last;
  AcceptAllFilter filter;
  for (auto _ : state) {
    const auto snapshot = read_sensor_caches(app.handle);
    auto copy = queue_payload(payload, filter, slots, snapshot, auth);
    last.insert_or_assign(ActivityKind::NetworkChanged, std::move(*copy));
    benchmark::DoNotOptimize(last);
  }
}
BENCHMARK(BM_PayloadThroughPipeline)->Unit(benchmark::kMicrosecond);

// A day of entries at one upload a minute; arg 0: 2 networks and 2 monitors, arg 1: 20 and 4.
struct DayLog {
  std::shared_ptr<UtcTime> now =
      std::make_shared<UtcTime>(UtcTime{std::chrono::seconds{1714558830}});
  ActivityLog log{[now = now] { return *now; }};

  explicit DayLog(bool large) {
    const auto networks =
        network_activity_items_from_connections(network_state(large ? 20 : 2).connections);
    const auto infos = monitor_activity_items_from_infos(monitors(large ? 4 : 2));
    for (int minute = 0; minute < 1440; ++minute) {
      const auto entry = log.record_activity({ActivityKind::NetworkChanged}, networks, infos);
      log.resolve_activity_entry(entry.id, ActivityStatus::sent());
      *now += std::chrono::minutes{1};
    }
    *now -= std::chrono::seconds{30};  // the oldest entry is just inside 24 hours
  }
};

void BM_LogSnapshot(benchmark::State& state) {
  DayLog day(state.range(0) != 0);
  for (auto _ : state) {
    auto entries = day.log.activity_log_snapshot();
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_LogSnapshot)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_GetActivityLogAnswer(benchmark::State& state) {
  DayLog day(state.range(0) != 0);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto answer = activity_log_response(day.log);
    bytes = answer.text.size();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["entries"] = static_cast<double>(day.log.activity_log_snapshot().size());
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GetActivityLogAnswer)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

std::size_t heap_in_use() {
  const auto info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// A full day of uploads with 20 networks and 4 monitors, spaced evenly over 24 hours; arg:
// the number of entries. 8,640 is one every 10 s, the most the pipeline's debounce allows;
// the others show how the answer's cost grows with its size, also past 32 MiB.
void BM_DayLogHeldAndAnswered(benchmark::State& state) {
  const auto entries = static_cast<int>(state.range(0));
  const auto step = std::chrono::nanoseconds{std::chrono::hours{24}} / entries;
  const auto networks = network_activity_items_from_connections(network_state(20).connections);
  const auto infos = monitor_activity_items_from_infos(monitors(4));
  auto now = std::make_shared<UtcTime>(UtcTime{std::chrono::seconds{1714558830}});

  const std::size_t heap_before = heap_in_use();
  auto log = std::make_unique<ActivityLog>([now] { return *now; });
  for (int i = 0; i < entries; ++i) {
    const auto entry = log->record_activity({ActivityKind::NetworkChanged}, networks, infos);
    log->resolve_activity_entry(entry.id, ActivityStatus::sent());
    *now += step;
  }
  *now -= step / 2;  // the oldest entry is just inside 24 hours
  const std::size_t held = heap_in_use() - heap_before;

  std::size_t bytes = 0;
  for (auto _ : state) {
    auto answer = activity_log_response(*log);
    bytes = answer.text.size();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["entries"] = static_cast<double>(log->activity_log_snapshot().size());
  state.counters["answer_MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["held_MiB"] = static_cast<double>(held) / (1 << 20);
  state.counters["held_per_text"] = static_cast<double>(held) / static_cast<double>(bytes);
  state.counters["time_per_entry"] = benchmark::Counter(
      static_cast<double>(entries),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DayLogHeldAndAnswered)
    ->Arg(2160)
    ->Arg(4320)
    ->Arg(8640)
    ->Arg(17280)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
}  // namespace quillora
