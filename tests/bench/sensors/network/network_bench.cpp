// Collection cost with 10, 50 and 1,000 interfaces beside five `ip -j` runs, a storm of route
// changes, and the wake-ups of an idle sensor, all inside a namespace of their own.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <utility>

#include "integration/sensors/network/counting_platform.hpp"
#include "integration/sensors/network/netns.hpp"
#include "sensors/network/network_cache.hpp"
#include "sensors/network/network_sensor.hpp"
#include "support/fake_app.hpp"

namespace quillora::testing {
namespace {

using namespace std::chrono_literals;

// The namespace `run_batch` writes into. `main` sets it, and `enter_sized` swaps it only while
// building a sized namespace.
NetnsScope* g_ns = nullptr;
constexpr int kInterfaces = 50;  // the namespace of the sensor benchmarks

// Writes the commands to a file under /tmp named after the current namespace and runs them as one
// `ip` batch there. It removes the file whether or not the batch succeeded. `g_ns` must be set.
bool run_batch(const std::vector<std::string>& lines) {
  const std::string path = "/tmp/" + g_ns->name() + ".batch";
  {
    std::ofstream out(path);
    for (const auto& l : lines) out << l << "\n";
  }
  const bool ok = g_ns->ip_batch(path);
  std::remove(path.c_str());
  return ok;
}

// n/2 veth pairs: n interfaces, each with an address, a default route and its gateway's
// neighbour entry; every other one an IPv6 default route too.
bool build_interfaces(int n) {
  // Loopback comes up first, then every veth pair is created before any interface is configured.
  // For example, n=10 gives pairs bv0/bv1 through bv8/bv9.
  std::vector<std::string> lines = {"link set lo up"};
  for (int pair = 0; pair < n / 2; ++pair)
    lines.push_back("link add bv" + std::to_string(2 * pair) + " type veth peer name bv" +
                    std::to_string(2 * pair + 1));
  for (int i = 0; i < n; ++i) {
    const std::string dev = "bv" + std::to_string(i);
    const std::string net = "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".";
    char mac[32];
    // The low two bytes of the MAC are i's high and low byte. For example, i=300 gives
    // 02:00:00:00:01:2c.
    std::snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", i / 256, i % 256);
    lines.push_back("link set " + dev + " up");
    lines.push_back("addr add " + net + "2/24 dev " + dev);
    // Metric 100+i gives each default route a different metric.
    lines.push_back("route add default via " + net + "1 dev " + dev + " metric " +
                    std::to_string(100 + i));
    // `replace` with `nud permanent` gives each gateway a fixed neighbour entry.
    lines.push_back("neigh replace " + net + "1 lladdr " + mac + " dev " + dev + " nud permanent");
    // Only even-numbered interfaces get an IPv6 default route, via link-local fe80::1.
    if (i % 2 == 0)
      lines.push_back("route add ::/0 via fe80::1 dev " + dev + " metric " +
                      std::to_string(100 + i));
  }
  return run_batch(lines);
}

// The benchmarks that take an interface count run in a namespace of that many, made when the
// count changes; the others run in the one of kInterfaces.
std::unique_ptr<NetnsScope> g_sized;
int g_sized_count = 0;

// Reuses the current sized namespace when the count matches. Otherwise it drops the old one first,
// then enters and builds a fresh one. On any failure the new scope is destroyed, the run is
// skipped, and `g_sized` stays empty.
bool enter_sized(benchmark::State& state, int n) {
  if (g_sized && g_sized_count == n) return true;
  g_sized.reset();  // back in the main benchmark namespace
  auto scope = std::make_unique<NetnsScope>();
  if (const std::string why = scope->enter(); !why.empty()) {
    state.SkipWithError(why.c_str());
    return false;
  }
  // `run_batch` reads `g_ns`, so it points at the new scope during the build and is restored
  // afterwards.
  NetnsScope* outer = std::exchange(g_ns, scope.get());
  const bool built = build_interfaces(n);
  g_ns = outer;
  if (!built) {
    state.SkipWithError("could not build the namespace");
    return false;
  }
  g_sized = std::move(scope);
  g_sized_count = n;
  return true;
}

void BM_CollectNetworkState(benchmark::State& state) {
  // `range(0)` is the interface count, so the platform below is made only after the matching
  // namespace has been entered.
  if (!enter_sized(state, static_cast<int>(state.range(0)))) return;
  auto platform = make_network_platform();
  std::size_t connections = 0;
  for (auto _ : state) {
    auto result = collect_network_state(*platform);
    connections = result->connections.size();
    benchmark::DoNotOptimize(result);
  }
  // The value comes from the last iteration's result.
  state.counters["connections"] = static_cast<double>(connections);
}
BENCHMARK(BM_CollectNetworkState)->Arg(10)->Arg(50)->Arg(1000)->Unit(benchmark::kMicrosecond);

// What the same tables cost through iproute2: five `ip -j` runs, one per table.
void BM_FiveIpJson(benchmark::State& state) {
  if (!enter_sized(state, static_cast<int>(state.range(0)))) return;
  static const std::vector<std::vector<std::string>> kRuns = {{"ip", "-j", "-4", "route", "show"},
                                                              {"ip", "-j", "-6", "route", "show"},
                                                              {"ip", "-j", "link", "show"},
                                                              {"ip", "-j", "-4", "addr", "show"},
                                                              {"ip", "-j", "neigh", "show"}};
  // Each iteration launches the five `ip` commands in turn, sends their output to /dev/null, and
  // waits for each to exit. Process start-up and JSON output are therefore part of the time.
  for (auto _ : state) {
    for (const auto& run : kRuns) {
      std::vector<char*> argv;
      for (const auto& a : run) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      pid_t pid = 0;
      // `posix_spawnp` searches PATH for `ip`. The file actions are destroyed on both paths.
      if (posix_spawnp(&pid, "ip", &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        state.SkipWithError("cannot run ip");
        return;
      }
      posix_spawn_file_actions_destroy(&actions);
      int status = 0;
      waitpid(pid, &status, 0);
    }
  }
}
BENCHMARK(BM_FiveIpJson)->Arg(10)->Arg(50)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each table on its own, to show where a collection spends its time (table, interfaces).
void BM_ReadTable(benchmark::State& state) {
  // Here `range(1)` is the interface count and `range(0)` picks the table. Table 6 reaches the
  // default branch (wifi).
  if (!enter_sized(state, static_cast<int>(state.range(1)))) return;
  auto platform = make_network_platform();
  const auto table = state.range(0);
  for (auto _ : state) {
    switch (table) {
      case 0:
        benchmark::DoNotOptimize(platform->routes(AddressFamily::V4));
        break;
      case 1:
        benchmark::DoNotOptimize(platform->routes(AddressFamily::V6));
        break;
      case 2:
        benchmark::DoNotOptimize(platform->links());
        break;
      case 3:
        benchmark::DoNotOptimize(platform->ipv4_addresses());
        break;
      case 4:
        benchmark::DoNotOptimize(platform->neighbors(AddressFamily::V4));
        break;
      case 5:
        benchmark::DoNotOptimize(platform->neighbors(AddressFamily::V6));
        break;
      default:
        benchmark::DoNotOptimize(platform->wifi_connections());
        break;
    }
  }
  // These names are indexed by `table` in the same order as the switch cases.
  static const char* const kNames[] = {"routes4",    "routes6",    "links", "addresses",
                                       "neighbors4", "neighbors6", "wifi"};
  state.SetLabel(kNames[table]);
}
// Seven tables times two sizes gives 14 runs.
BENCHMARK(BM_ReadTable)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 6, 1), {50, 1000}})
    ->Unit(benchmark::kMicrosecond);

// Holds a fake app, a counting wrapper around the real platform, and a sensor started on that app.
// A NetworkCache is registered on the handle before the sensor is made and started.
struct SensorRun {
  FakeApp app;
  std::shared_ptr<CountingPlatform> platform =
      std::make_shared<CountingPlatform>(make_network_platform());
  std::unique_ptr<NetworkSensor> sensor;

  explicit SensorRun(NetworkSensorTimings timings) {
    app.handle.manage(std::make_shared<NetworkCache>());
    sensor = std::make_unique<NetworkSensor>(platform, timings);
    (void)sensor->start(app.handle);
  }
  // Waits until no collection happened for `quiet`.
  void settle(std::chrono::milliseconds quiet) {
    // Polls every 20 ms and restarts the quiet window whenever the collection count moves. With
    // quiet=1s and a collection at 0.5s, it returns no sooner than about 1.5s. A steady stream of
    // collections keeps it waiting.
    int seen = platform->collections();
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - since < quiet) {
      std::this_thread::sleep_for(20ms);
      if (platform->collections() != seen) {
        seen = platform->collections();
        since = std::chrono::steady_clock::now();
      }
    }
  }
};

// 10,000 route changes (5,000 added and deleted again) as fast as iproute2 can make them.
void BM_RouteStorm10000(benchmark::State& state) {
  g_sized.reset();
  for (auto _ : state) {
    SensorRun run(NetworkSensorTimings{kNetworkDebounceQuiet, 60s, kNetworkShutdownWaitStep});
    run.settle(1s);
    const int before = run.platform->collections();
    const int notified = run.platform->notifications();
    std::vector<std::string> lines;
    for (int i = 0; i < 5000; ++i) {
      const std::string dst =
          "172.16." + std::to_string(i / 250) + "." + std::to_string(i % 250) + "/32";
      lines.push_back("route add " + dst + " via 10.0.0.1 dev bv0");
      lines.push_back("route del " + dst + " via 10.0.0.1 dev bv0");
    }
    // Only the batch itself is timed into `storm_ms`.
    const auto t0 = std::chrono::steady_clock::now();
    if (!run_batch(lines)) state.SkipWithError("ip -batch failed");
    const double storm_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // Settling again lets the debounced refreshes that follow the storm be counted.
    run.settle(1500ms);
    state.counters["storm_ms"] = storm_ms;
    // Both counters are differences from the values taken before the storm.
    state.counters["notifications"] = run.platform->notifications() - notified;
    state.counters["refreshes"] = run.platform->collections() - before;
  }
}
BENCHMARK(BM_RouteStorm10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Context switches of each of this process's threads, by thread name.
std::map<std::string, long> switches_by_thread() {
  // Adds voluntary and involuntary switches from each thread's status file and keys them by the
  // thread's comm name. Threads with the same name are summed together.
  std::map<std::string, long> out;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    // Skips the "." and ".." entries.
    if (e->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + e->d_name;
    std::string name;
    std::getline(std::ifstream(base + "/comm"), name);
    std::ifstream status(base + "/status");
    long total = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::stol(line.substr(line.find(':') + 1));
    }
    out[name] += total;
  }
  closedir(dir);
  return out;
}

// An idle sensor with its real intervals for three 5-second ticks.
void BM_IdleSensorWakeups(benchmark::State& state) {
  g_sized.reset();
  for (auto _ : state) {
    SensorRun run(NetworkSensorTimings{});
    run.settle(1s);
    const int before = run.platform->collections();
    const auto start = switches_by_thread();
    // Integer division of the durations gives whole ticks. With a 5 s poll interval, 15200 ms
    // yields 3, and the extra 200 ms lets the third tick land.
    constexpr auto kIdle = 15200ms;
    std::this_thread::sleep_for(kIdle);
    const auto end = switches_by_thread();
    const double ticks = static_cast<double>(kIdle / kNetworkVerifyPollInterval);
    state.counters["ticks"] = ticks;
    state.counters["refreshes"] = run.platform->collections() - before;
    // Linux keeps at most 15 characters of a thread name, so these are the names as truncated.
    // `at` throws if a thread with that name is absent at either read.
    for (const char* name : {"network-debounc", "network-verify-", "netlink-listen"})
      state.counters[std::string("wakeups_") + name] =
          static_cast<double>(end.at(name) - start.at(name));
  }
}
BENCHMARK(BM_IdleSensorWakeups)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quillora::testing

// The whole process first enters its own namespace; if that cannot be done, it prints why and
// exits 0. The default namespace of `kInterfaces` is built before any benchmark runs, with `g_ns`
// set first because `run_batch` uses it.
int main(int argc, char** argv) {
  quillora::testing::NetnsScope ns;
  const std::string why = ns.enter();
  if (!why.empty()) {
    std::printf("bench_network skipped: %s\n", why.c_str());
    return 0;
  }
  quillora::testing::g_ns = &ns;
  if (!quillora::testing::build_interfaces(quillora::testing::kInterfaces)) {
    std::printf("bench_network: could not build the namespace\n");
    return 1;
  }
  // The sensor's standard-error lines would bury the figures.
  if (!std::freopen("/dev/null", "a", stderr)) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Drops a sized namespace while `ns` still exists, so the inner scope ends before the outer one.
  quillora::testing::g_sized.reset();
  return 0;
}
