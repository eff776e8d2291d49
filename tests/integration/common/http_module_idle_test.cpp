// The HTTP module is unloaded when idle and loaded again for the next request: what this process
// maps, against the backend stand-in over loopback, plain and TLS. A binary of its own, so no
// other test's client holds the module.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "common/http_client.hpp"
#include "common/http_module.hpp"
#include "integration/common/standin_process.hpp"
#include "runtime/runtime.hpp"
#include "support/descriptors.hpp"

namespace quillora {
namespace {

using testing::StandIn;
using testing::TestCa;
using namespace std::chrono_literals;

// Whether a mapping of this process names `part` (a library's or the module's file name).
bool mapped(const std::string& part) {
  // Each maps line ends with the mapped file's path, so a substring match finds the module or a
  // library by part of its name.
  std::ifstream in("/proc/self/maps");
  for (std::string line; std::getline(in, line);)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// Polls every 10 ms until holds() is true, and returns false once the limit has passed with
// holds() still false.
bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

HttpRequest get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

// The body of a 200 answer, or what went wrong.
std::string body_of(const HttpResult& result) {
  if (!result) return "error: " + result.error().text;
  if (!result->body) return "body error: " + result->body.error().text;
  return *result->body;
}

// The module's own file and the libraries these tests expect with it; after an unload none of them
// may remain mapped.
const std::vector<std::string> kUnloaded{"quillora-vumo-http.so", "libcurl", "libgnutls",
                                         "libnghttp2", "libssh2"};

std::vector<std::string> still_mapped() {
  std::vector<std::string> left;
  for (const auto& part : kUnloaded)
    if (mapped(part)) left.push_back(part);
  return left;
}

TEST(HttpModuleIdle, UnloadsAfterTheIdleSpellAndLoadsAgainForTheNextRequest) {
  const TestCa ca = TestCa::make();
  struct Row {
    const char* name;
    const TestCa* ca;
  };
  for (const Row row : {Row{"plain", nullptr}, Row{"TLS", &ca}}) {
    StandIn standin(row.ca);
    standin.set_rules(nlohmann::json::array(
        {{{"path", "/x"}, {"status", 200}, {"body", "\"ok\""}, {"times", "every"}}}));
    // A 200 ms idle spell: the module is unloaded that long after its last use.
    HttpModuleHost host(200ms);
    auto client = HttpClient::create(
        {.connect_timeout = 2s, .total_timeout = 5s, .ca_file = row.ca ? ca.ca_file() : ""}, host);
    // The second round proves the module loads again after the first unload.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(body_of(rt::block_on(client->send(get(standin.origin() + "/x")))), "\"ok\"")
          << row.name << ", round " << round;
      // Right after the answer the idle spell has not yet run out, so libcurl is still mapped.
      EXPECT_TRUE(mapped("libcurl")) << row.name;
      ASSERT_TRUE(eventually([&] { return !host.loaded(); })) << row.name;
      EXPECT_EQ(still_mapped(), std::vector<std::string>{}) << row.name << ", round " << round;
    }
  }
}

TEST(HttpModuleIdle, ARequestInFlightAcrossTheIdleDeadlineKeepsTheModuleAndCompletes) {
  StandIn standin;
  standin.set_rules(nlohmann::json::array(
      {{{"path", "/quick"}, {"status", 200}, {"body", "\"q\""}},
       {{"path", "/slow"}, {"status", 200}, {"body", "\"s\""}, {"delay_ms", 1500}}}));
  HttpModuleHost host(300ms);
  auto client =
      HttpClient::create({.connect_timeout = 2s, .total_timeout = 10s, .ca_file = {}}, host);
  // The quick one's end sets the deadline that the slow one then runs across.
  EXPECT_EQ(body_of(rt::block_on(client->send(get(standin.origin() + "/quick")))), "\"q\"");
  std::optional<HttpResult> slow;
  auto handle = rt::spawn([](std::shared_ptr<HttpClient> c, std::string url,
                             std::optional<HttpResult>& out) -> rt::Task<void> {
    // `slow` is written by the task and read only after wait_for confirms that the task ended.
    out = co_await c->send(get(url));
  }(client, standin.origin() + "/slow", slow));
  // About 600 ms past the 300 ms deadline set by the quick request, yet the pending slow one keeps
  // the module loaded.
  std::this_thread::sleep_for(900ms);
  EXPECT_TRUE(host.loaded());
  EXPECT_TRUE(mapped("libcurl"));
  ASSERT_TRUE(handle.wait_for(10s));
  ASSERT_TRUE(slow.has_value());
  EXPECT_EQ(body_of(*slow), "\"s\"");
  EXPECT_TRUE(eventually([&] { return !host.loaded(); }));
}

TEST(HttpModuleIdle, TheIdleSpellStartsAgainFromTheLastRelease) {
  HttpModuleHost host(2s);
  // open() loads the module; the lease below is released at about `released`, which starts a 2 s
  // spell.
  ASSERT_TRUE(host.open().has_value());
  const auto released = std::chrono::steady_clock::now();
  {
    auto lease = host.lease();
    ASSERT_TRUE(lease.has_value()) << lease.error();
  }
  std::this_thread::sleep_for(500ms);
  {
    // Taken 500 ms in and released at about 1000 ms, so the deadline moves from 2000 ms to about
    // 3000 ms.
    auto again = host.lease();  // before the deadline: the unload is called off
    ASSERT_TRUE(again.has_value()) << again.error();
    std::this_thread::sleep_for(500ms);
  }
  // Past the first release's deadline, short of the second's.
  std::this_thread::sleep_until(released + 2500ms);
  // Still loaded, so the second release restarted the spell rather than the first deadline
  // unloading the module.
  EXPECT_TRUE(host.loaded());
  EXPECT_TRUE(mapped("quillora-vumo-http.so"));
  EXPECT_TRUE(eventually([&] { return !host.loaded(); }));
}

TEST(HttpModuleIdle, ALeaseKeepsTheModuleForTheDigestAndTheRandomBytes) {
  HttpModuleHost host(50ms);
  ASSERT_TRUE(host.open().has_value());
  // Rounds after the first take their lease once the module has gone, so lease() itself has to
  // load it again.
  for (int round = 0; round < 3; ++round) {
    auto lease = host.lease();
    ASSERT_TRUE(lease.has_value()) << lease.error();
    std::this_thread::sleep_for(150ms);  // thrice the idle spell, held
    std::array<std::uint8_t, 16> bytes{};
    EXPECT_TRUE((*lease)->random_bytes(bytes));
    const auto digest = (*lease)->sha256({});
    EXPECT_EQ(digest[0], 0xe3);  // SHA-256 of nothing: e3b0c442...
    EXPECT_EQ(digest[31], 0x55);
    // Assigning an error drops the held lease, which is what lets the 50 ms spell begin.
    lease = std::unexpected(std::string("released"));
    ASSERT_TRUE(eventually([&] { return !host.loaded(); })) << "round " << round;
  }
}

TEST(HttpModuleIdle, LeasesTakenOnManyThreadsWhileTheModuleComesAndGoesAllFindItLoaded) {
  // Each thread sleeps 0 to 3000 µs between leases (500 µs times i % 7), so at times leases
  // overlap and at times all four pause past the spell.
  HttpModuleHost host(1ms);  // unloaded whenever the four pause together
  ASSERT_TRUE(host.open().has_value());
  std::atomic<int> digests{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        {
          auto lease = host.lease();
          if (lease && (*lease)->sha256({})[0] == 0xe3) ++digests;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500 * (i % 7)));
      }
    });
  for (auto& thread : threads) thread.join();
  // 4 threads times 40 leases: the count reaches 160 only if every lease found the module loaded
  // and its digest right.
  EXPECT_EQ(digests.load(), 160);
  EXPECT_TRUE(eventually([&] { return !host.loaded(); }));
}

TEST(HttpModuleIdle, ManyRoundsLeaveNoDescriptorBehind) {
  const TestCa ca = TestCa::make();
  StandIn standin(&ca);
  standin.set_rules(nlohmann::json::array(
      {{{"path", "/x"}, {"status", 200}, {"body", "\"ok\""}, {"times", "every"}}}));
  HttpModuleHost host(20ms);
  auto client = HttpClient::create(
      {.connect_timeout = 2s, .total_timeout = 5s, .ca_file = ca.ca_file()}, host);
  const auto round = [&](int n) {
    EXPECT_EQ(body_of(rt::block_on(client->send(get(standin.origin() + "/x")))), "\"ok\"")
        << "round " << n;
    ASSERT_TRUE(eventually([&] { return !host.loaded(); })) << "round " << n;
  };
  // open_descriptors() is read after this round, so threads made once are not counted as left
  // behind.
  round(0);  // the runtime's and the host's threads, made once
  const auto before = testing::open_descriptors();
  // Twenty TLS rounds, each with a load and an unload, have to end with the same descriptors open.
  for (int n = 1; n <= 20; ++n) round(n);
  EXPECT_EQ(testing::open_descriptors(), before);
  EXPECT_EQ(still_mapped(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillora
