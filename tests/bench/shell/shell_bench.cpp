// The shell's fixture app as a process: time from exec to the setup hook (event loop ready),
// resident memory with no window open, and page-to-native round trips through the bridge.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "child_process.hpp"

namespace {

using quillora::testing::ChildProcess;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// The pid plus a counter gives each launched app a distinct ID, across iterations and across
// concurrent benchmark processes.
std::string unique_id() {
  static int n = 0;
  return fmt::format("com.quillora.shellbench.p{}n{}", ::getpid(), ++n);
}

// Reads lines until one parses as a JSON object with the wanted `kind`, skipping non-JSON lines
// and other kinds. It returns nullopt once `read_line` gives nothing. The timeout goes to each
// read.
std::optional<Json> until(ChildProcess& child, const std::string& kind,
                          std::chrono::milliseconds timeout) {
  while (auto line = child.read_line(timeout)) {
    Json value = Json::parse(*line, nullptr, false);
    if (value.is_object() && value.value("kind", "") == kind) return value;
  }
  return std::nullopt;
}

// Returns 0 when the status file has no VmRSS line.
long rss_kib(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

bool have_session(benchmark::State& state) {
  if (std::getenv("DISPLAY") && std::getenv("DBUS_SESSION_BUS_ADDRESS")) return true;
  state.SkipWithError("needs scripts/with-session");
  return false;
}

// Timing stops at the "ready" line. The 200 ms pause, the RSS read and the shutdown are excluded,
// and `rss` keeps the last iteration's value.
void BM_StartToReadyNoWindow(benchmark::State& state) {
  if (!have_session(state)) return;
  long rss = 0;
  for (auto _ : state) {
    ChildProcess app({QL_SHELL_TEST_APP},
                     {{"QL_SHELL_APP_ID", unique_id()}, {"QL_SHELL_MODE", "idle"}});
    if (!until(app, "ready", 30s)) {
      state.SkipWithError("the app did not become ready");
      return;
    }
    state.PauseTiming();
    std::this_thread::sleep_for(200ms);
    rss = rss_kib(app.pid());
    app.terminate();
    app.wait(10s);
    state.ResumeTiming();
  }
  state.counters["rss_kib_no_window"] = static_cast<double>(rss);
}
BENCHMARK(BM_StartToReadyNoWindow)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_BridgeRoundTrip(benchmark::State& state) {
  if (!have_session(state)) return;
  for (auto _ : state) {
    ChildProcess app({QL_SHELL_TEST_APP},
                     {{"QL_SHELL_APP_ID", unique_id()}, {"QL_SHELL_MODE", "page-bench"}});
    auto report = until(app, "report", 60s);
    if (!report) {
      state.SkipWithError("the page did not report");
      return;
    }
    // The page reports total milliseconds and call count, and the iteration time is the mean per
    // call. For example, 250 ms over 1000 calls gives 250 µs.
    const double ms = (*report)["value"]["ms"];
    const double calls = (*report)["value"]["calls"];
    state.SetIterationTime(ms / 1000.0 / calls);
    app.terminate();
    app.wait(10s);
  }
}
BENCHMARK(BM_BridgeRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(3)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
