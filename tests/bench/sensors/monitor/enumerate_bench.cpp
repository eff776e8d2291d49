// One enumeration of a DRM tree with four connected monitors (target: at most 1 ms).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "platform/displays.hpp"
#include "sensors/monitor/enumerate.hpp"

namespace {

void BM_EnumerateFourMonitors(benchmark::State& state) {
  auto source = quillora::platform::make_display_source(std::filesystem::path(QL_FIXTURES_DIR) /
                                                        "monitor" / "four-monitors");
  std::size_t count = 0;
  for (auto _ : state) {
    auto result = quillora::enumerate_monitors(*source);
    count = result->size();
    benchmark::DoNotOptimize(result);
  }
  if (count != 4) state.SkipWithError("the fixture tree did not give four monitors");
}
BENCHMARK(BM_EnumerateFourMonitors)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
