// One backend call after another through one HTTP client, against the backend stand-in over
// loopback, plain and TLS: what a call costs from the request to its answer's body.

#include <benchmark/benchmark.h>

#include "common/http_client.hpp"
#include "integration/common/standin_process.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace quillora;
using quillora::testing::StandIn;
using quillora::testing::TestCa;

void backend_call(benchmark::State& state, bool tls, bool post) {
  // A function-local static, so the CA is made once on the first run and shared by all four
  // benchmarks.
  static const TestCa ca = TestCa::make();
  StandIn standin(tls ? &ca : nullptr);
  standin.set_rules(nlohmann::json::array({{{"path", "/b"},
                                            {"status", 200},
                                            {"body", R"({"detectedOffice":null})"},
                                            {"times", "every"}}}));
  auto client = HttpClient::create({.ca_file = ca.ca_file()});
  HttpRequest request;
  request.url = standin.origin() + "/b";
  if (post) {
    request.method = HttpRequest::Method::Post;
    request.json_body = R"({"capturedAt":"2023-11-14T22:13:20Z","networks":[],"monitors":[]})";
  }
  for (auto _ : state) {
    auto result = rt::block_on(client->send(request));
    // A failed send, or any status other than the rule's 200, marks the run as failed.
    if (!result || result->status != 200) state.SkipWithError("the call failed");
  }
  state.counters["connections"] = static_cast<double>(
      standin.requests().empty() ? 0 : standin.requests().back()["connection"].get<int>());
}

// The four captures cover plain and TLS, each with GET and POST. Each runs on real time for at
// least two seconds, since the work waits on a server process.
BENCHMARK_CAPTURE(backend_call, http_get, false, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);
BENCHMARK_CAPTURE(backend_call, http_post, false, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);
BENCHMARK_CAPTURE(backend_call, tls_get, true, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);
BENCHMARK_CAPTURE(backend_call, tls_post, true, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
