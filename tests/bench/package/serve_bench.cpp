// Serving from the compiled-in front end: the largest script and the entry page, each request
// decompressing its entry anew (nothing is cached).

#include <benchmark/benchmark.h>

#include <string>

#include "package/assets.hpp"
#include "package/serve.hpp"

namespace {

const quillora::AssetTable& table() {
  static const quillora::AssetTable t = quillora::generated_asset_table();
  return t;
}

// The ".js" entry with the largest stream.
std::string largest_script() {
  std::string key;
  std::size_t size = 0;
  for (const auto& entry : table().entries()) {
    if (entry.key.ends_with(".js") && entry.value.size() > size) {
      key = std::string(entry.key);
      size = entry.value.size();
    }
  }
  return key;
}

void serve(benchmark::State& state, const std::string& path) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto served = quillora::serve_asset(table(), path);
    bytes = served.body.size();
    benchmark::DoNotOptimize(served);
  }
  state.SetLabel(path + " (" + std::to_string(bytes) + " bytes)");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_ServeLargestScript(benchmark::State& state) {
  const std::string path = largest_script();
  if (path.empty()) {
    state.SkipWithError("the packed front end holds no script (fallback page only)");
    return;
  }
  serve(state, path);
}

void BM_ServeEntryPage(benchmark::State& state) { serve(state, "/"); }

}  // namespace

BENCHMARK(BM_ServeLargestScript)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServeEntryPage)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
