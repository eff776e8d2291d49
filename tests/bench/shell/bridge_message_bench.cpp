// Refusing an oversized page message: one 100 MB message whose bulk is a string, and one whose
// bulk is a number. Reports the time of parse_bridge_message and the resident memory it added
// above the message itself (peak, from VmHWM reset before each run).
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>

#include "shell/bridge_message.hpp"

namespace {

long status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string name;
  long value = 0;
  while (status >> name) {
    if (name == key) {
      status >> value;
      return value;
    }
    status.ignore(1 << 20, '\n');
  }
  return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

constexpr std::size_t kMessageBytes = 100'000'000;

std::string message(bool number) {
  const std::string head =
      number ? R"({"id":7,"cmd":"echo","args":{"n":1)" : R"({"id":7,"cmd":"echo","args":{"s":")";
  const std::string tail = number ? "}}" : "\"}}";
  std::string text = head;
  text.append(kMessageBytes - head.size() - tail.size(), number ? '1' : 'a');
  text += tail;
  return text;
}

void BM_RefuseOversized(benchmark::State& state) {
  const std::string text = message(state.range(0) == 1);
  long peak_extra = 0;
  for (auto _ : state) {
    reset_peak();
    const long before = status_kib("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    auto call = quillora::shell::parse_bridge_message(text);
    benchmark::DoNotOptimize(call);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    peak_extra = status_kib("VmHWM:") - before;
  }
  state.counters["peak_extra_MiB"] = static_cast<double>(peak_extra) / 1024.0;
}
BENCHMARK(BM_RefuseOversized)
    ->ArgName("number")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
