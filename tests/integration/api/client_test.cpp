// The activity and heartbeat calls against the backend stand-in: outcome classes and request bytes.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "api/client.hpp"
#include "auth/pkce.hpp"
#include "auth/signin_api.hpp"
#include "auth/token_provider.hpp"
#include "integration/common/standin_process.hpp"
#include "runtime/runtime.hpp"
#include "unit/auth/fake_platform.hpp"

namespace quillora {
namespace {

using namespace std::chrono_literals;
using testing::StandIn;
using Kind = CallError::Kind;

const std::string kRefresh = "/sensors/v1/auth/token/refresh";
const std::string kActivity = "/sensors/v1/activity";
const std::string kHeartbeat = "/sensors/v1/heartbeat";

class ApiClientTest : public ::testing::Test {
 protected:
  ApiClientTest() {
    platform.secrets->set_token("stored");
    standin.accept_refresh_token("stored");
    client = make_client(standin.origin());
  }
  std::shared_ptr<ApiClient> make_client(const std::string& origin) {
    const HttpClientOptions http{.connect_timeout = 2s, .total_timeout = 2s, .ca_file = {}};
    provider = TokenProvider::create("dev", true,
                                     BackendAccess{standin.origin(), HttpClient::create(http)});
    return ApiClient::create(provider, {.origin = origin, .http = http});
  }
  // The activity answer for one rule of the activity path, the refresh answered normally.
  void rule(nlohmann::json r, const std::string& path) {
    r["path"] = path;
    standin.set_rules(nlohmann::json::array({r}));
  }
  std::expected<std::optional<DetectedOffice>, CallError> activity() {
    return rt::block_on(client->send_activity(UtcTime{} + 1'700'000'000s + 120ms, {}, {}));
  }
  std::size_t count(const std::string& path) const {
    std::size_t n = 0;
    for (auto& r : standin.requests()) n += r["path"] == path;
    return n;
  }

  testing::FakeAuthPlatform platform;
  StandIn standin;
  std::shared_ptr<TokenProvider> provider;
  std::shared_ptr<ApiClient> client;
};

TEST_F(ApiClientTest, ActivityOutcomes) {
  const DetectedOffice office{"u-1", "HQ"};
  const std::string url = standin.origin() + kActivity;
  struct Row {
    std::string name;
    nlohmann::json rule;
    std::expected<std::optional<DetectedOffice>, CallError> outcome;
  };
  const std::vector<Row> rows{
      {"office", {{"body", R"({"detectedOffice":{"uuid":"u-1","name":"HQ"}})"}}, office},
      {"null office", {{"body", R"({"detectedOffice":null})"}}, std::nullopt},
      {"no office key", {{"body", R"({"other":1})"}}, std::nullopt},
      {"empty body", {{"body", ""}}, std::nullopt},
      {"office without name", {{"body", R"({"detectedOffice":{"uuid":"u-1"}})"}}, std::nullopt},
      {"trailing value",
       {{"body", R"({"detectedOffice":{"uuid":"u-1","name":"HQ"}} 1)"}},
       std::nullopt},
      {"closed inside the body",
       {{"body", R"({"detectedOffice":null})"}, {"drop", "in-body"}},
       std::nullopt},
      {"endless body", {{"body", R"({"detectedOffice":null)"}, {"endless", true}}, std::nullopt},
      {"204", {{"status", 204}}, std::nullopt},
      {"401",
       {{"status", 401}},
       std::unexpected(CallError::permanent("Backend returned 401 Unauthorized"))},
      {"503",
       {{"status", 503}},
       std::unexpected(CallError::permanent("Backend returned 503 Service Unavailable"))},
      {"599",
       {{"status", 599}},
       std::unexpected(CallError::permanent("Backend returned 599 <unknown status code>"))},
      {"300",
       {{"status", 300}},
       std::unexpected(CallError::permanent("Backend returned 300 Multiple Choices"))},
      {"closed before the answer",
       {{"drop", "before-head"}},
       std::unexpected(CallError::permanent("error sending request for url (" + url + ")"))},
      {"time-out",
       {{"delay_ms", 3000}},
       std::unexpected(CallError::transient("error sending request for url (" + url + ")"))},
  };
  for (const auto& row : rows) {
    rule(row.rule, kActivity);
    EXPECT_EQ(activity(), row.outcome) << row.name;
  }
  EXPECT_EQ(count(kRefresh), 1u) << "a 401 does not drop the cached access token";
}

TEST_F(ApiClientTest, UnreachableBackendIsTransient) {
  for (const std::string& origin :
       {std::string("http://127.0.0.1:1"), std::string("http://no-such-host.invalid")}) {
    client = make_client(origin);
    auto result = activity();
    ASSERT_FALSE(result.has_value()) << origin;
    EXPECT_EQ(result.error(),
              CallError::transient("error sending request for url (" + origin + kActivity + ")"));
    auto beat = rt::block_on(client->send_heartbeat(utc_now()));
    EXPECT_EQ(beat.error().kind, Kind::Transient) << origin;
  }
}

TEST_F(ApiClientTest, HeartbeatOutcomes) {
  struct Row {
    nlohmann::json rule;
    std::expected<void, CallError> outcome;
  };
  const std::vector<Row> rows{
      {{{"status", 204}}, {}},
      {{{"status", 200}, {"body", "not even json"}}, {}},
      {{{"status", 200}, {"body", "{}"}, {"drop", "in-body"}}, {}},
      {{{"status", 200}, {"endless", true}}, {}},
      {{{"status", 500}},
       std::unexpected(CallError::permanent("Backend returned 500 Internal Server Error"))},
  };
  for (const auto& row : rows) {
    rule(row.rule, kHeartbeat);
    EXPECT_EQ(rt::block_on(client->send_heartbeat(utc_now())), row.outcome) << row.rule.dump();
  }
}

TEST_F(ApiClientTest, RequestBytes) {
  ASSERT_TRUE(activity().has_value());
  NetworkActivityItem net;
  net.isDefault = true;
  net.gatewayIp = "10.0.0.1";
  net.subnets = {"10.0.0.0/24"};
  MonitorActivityItem mon;
  mon.serialNumber = "S1";
  mon.productCode = "P1";
  ASSERT_TRUE(
      rt::block_on(client->send_activity(UtcTime{} + 1'700'000'000s, {net}, {mon})).has_value());
  ASSERT_TRUE(rt::block_on(client->send_heartbeat(UtcTime{} + 1'700'000'000s + 1us)).has_value());
  std::vector<nlohmann::json> calls;
  for (auto& r : standin.requests())
    if (r["path"] != kRefresh) calls.push_back(r);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0]["body"],
            R"({"capturedAt":"2023-11-14T22:13:20.120Z","networks":[],"monitors":[]})");
  const std::string body = calls[1]["body"];
  EXPECT_TRUE(body.starts_with(R"({"capturedAt":"2023-11-14T22:13:20Z","networks":[{)")) << body;
  EXPECT_TRUE(body.ends_with(R"(],"monitors":[{"serialNumber":"S1","productCode":"P1"}]})"))
      << body;
  EXPECT_EQ(calls[2]["path"], kHeartbeat);
  EXPECT_EQ(calls[2]["body"], R"({"capturedAt":"2023-11-14T22:13:20.000001Z"})");
  const auto token = provider->cached_access_token();
  ASSERT_TRUE(token.has_value());
  for (auto& call : calls) {
    const std::string raw = StandIn::raw(call);
    EXPECT_NE(raw.find("\r\nAuthorization: Bearer " + *token + "\r\n"), std::string::npos) << raw;
    EXPECT_NE(raw.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
    EXPECT_EQ(raw.find("Expect"), std::string::npos);
    EXPECT_EQ(raw.find("Cookie"), std::string::npos);
  }
}

TEST_F(ApiClientTest, NoStoredTokenSendsNothing) {
  platform.secrets->items.clear();
  EXPECT_EQ(activity(), std::unexpected(CallError::not_authenticated()));
  EXPECT_EQ(rt::block_on(client->send_heartbeat(utc_now())),
            std::unexpected(CallError::not_authenticated()));
  EXPECT_TRUE(standin.requests().empty());
}

TEST_F(ApiClientTest, RefreshFailuresKeepTheirClass) {
  rule({{"status", 500}}, kRefresh);
  EXPECT_EQ(activity(), std::unexpected(CallError::permanent("Token refresh failed")));
  rule({{"drop", "before-head"}}, kRefresh);
  EXPECT_EQ(activity().error().kind, Kind::Transient);
  EXPECT_EQ(count(kActivity), 0u);
}

// The backend closes the connection unanswered, on a connection that the call before left open:
// the call reaches the backend once and fails (the library sends nothing again by itself).
TEST_F(ApiClientTest, EachCallReachesTheBackendOnceWhenItsConnectionDies) {
  const BackendAccess signin{
      standin.origin(),
      HttpClient::create({.connect_timeout = 2s, .total_timeout = 2s, .ca_file = {}})};
  const std::string origin = standin.origin();
  const auto outcome = [](auto result) {
    return result ? std::string("ok") : api_error_to_string(std::move(result.error()));
  };
  const auto authorize = [&](const PkcePair& pair) {
    return rt::block_on(request_authorization(signin, pair.challenge, "google", "dev"));
  };
  const auto not_sent = [&](const std::string& path) {
    return "Failed to reach backend: error sending request for url (" + origin + path + ")";
  };
  struct Row {
    std::string path;
    std::function<std::string()> call;
    std::string failed;
  };
  const PkcePair pair = generate_pkce_pair();
  const std::vector<Row> rows{
      {"/sensors/v1/auth/authorize", [&] { return outcome(authorize(pair)); },
       not_sent("/sensors/v1/auth/authorize?codeChallenge=" + pair.challenge +
                "&provider=google&deviceId=dev")},
      {"/sensors/v1/auth/token",
       [&] {
         const PkcePair own = generate_pkce_pair();
         const std::string url = StandIn::callback_for(authorize(own).value().authUrl);
         return outcome(rt::block_on(
             exchange_code(signin, url.substr(url.find("code=") + 5), "dev", own.verifier)));
       },
       not_sent("/sensors/v1/auth/token")},
      {kRefresh,
       [&] { return outcome(rt::block_on(refresh_access_token(signin, "stored", "dev"))); },
       not_sent(kRefresh)},
      {kActivity,
       [&] {
         auto r = activity();
         return r ? std::string("ok") : r.error().text;
       },
       "error sending request for url (" + origin + kActivity + ")"},
      {kHeartbeat,
       [&] {
         auto r = rt::block_on(client->send_heartbeat(utc_now()));
         return r ? std::string("ok") : r.error().text;
       },
       "error sending request for url (" + origin + kHeartbeat + ")"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    ASSERT_EQ(row.call(), "ok");  // leaves its connection open, as a kept-alive one would be
    standin.set_rules(nlohmann::json::array({{{"path", row.path}, {"drop", "before-head"}}}));
    const std::size_t before = count(row.path);
    EXPECT_EQ(row.call(), row.failed);
    EXPECT_EQ(count(row.path), before + 1) << "sent again after the connection closed";
    standin.set_rules(nlohmann::json::array());
  }
}

// An upload and a heartbeat started at the same time, as the pipeline and the heartbeat do.
struct UploadAndHeartbeat {
  explicit UploadAndHeartbeat(const std::shared_ptr<ApiClient>& client)
      : a(rt::spawn([](auto c, auto& out) -> rt::Task<void> {
          out = co_await c->send_activity(UtcTime{} + 1'700'000'000s, {}, {});
        }(client, upload))),
        b(rt::spawn([](auto c, auto& out) -> rt::Task<void> {
          out = co_await c->send_heartbeat(UtcTime{} + 1'700'000'000s);
        }(client, beat))) {}
  bool wait() const { return a.wait_for(5000ms) && b.wait_for(5000ms); }

  std::optional<std::expected<std::optional<DetectedOffice>, CallError>> upload;
  std::optional<std::expected<void, CallError>> beat;
  rt::TaskHandle a, b;
};

// An upload and a heartbeat that both need a token while the keyring read waits (at an unlock
// prompt): one read, one refresh, and both calls go out.
TEST_F(ApiClientTest, CallersWaitingForATokenShareOneReadAndOneRefresh) {
  platform.secrets->hold_loads = true;
  UploadAndHeartbeat calls(client);
  while (platform.secrets->held_loads() == 0) std::this_thread::sleep_for(5ms);
  platform.secrets->release_loads();
  ASSERT_TRUE(calls.wait());
  EXPECT_TRUE(calls.upload->has_value()) << calls.upload->error().text;
  EXPECT_TRUE(calls.beat->has_value()) << calls.beat->error().text;
  EXPECT_EQ(platform.secrets->loads, 1);
  EXPECT_EQ(count(kRefresh), 1u);
  EXPECT_EQ(count(kActivity), 1u);
  EXPECT_EQ(count(kHeartbeat), 1u);
}

// A sign-out while the calls wait for their token, either at the keyring read or for the
// refresh answer: nothing of the old sign-in reaches the backend afterwards.
TEST_F(ApiClientTest, NothingGoesOutAfterASignOutWhateverWasInFlight) {
  struct Row {
    const char* name;
    bool hold_read;
    int refresh_delay_ms;
  } rows[] = {{"sign-out during the keyring read", true, 0},
              {"sign-out during the refresh", false, 800}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    client = make_client(standin.origin());
    standin.clear_requests();
    rule({{"delay_ms", row.refresh_delay_ms}, {"body", R"({"accessToken":"access"})"}}, kRefresh);
    platform.secrets->hold_loads = row.hold_read;
    UploadAndHeartbeat calls(client);
    if (row.hold_read) {
      while (platform.secrets->held_loads() == 0) std::this_thread::sleep_for(5ms);
    } else {
      while (count(kRefresh) == 0) std::this_thread::sleep_for(5ms);
    }
    provider->set_authenticated(false);
    const std::size_t seen_at_sign_out = standin.requests().size();
    // The read then hands out the old sign-in's token; the refresh answers with a good one.
    platform.secrets->release_loads();
    ASSERT_TRUE(calls.wait());
    EXPECT_EQ(*calls.upload, std::unexpected(CallError::not_authenticated()));
    EXPECT_EQ(*calls.beat, std::unexpected(CallError::not_authenticated()));
    EXPECT_EQ(provider->cached_access_token(), std::nullopt);
    const auto requests = standin.requests();
    for (std::size_t i = seen_at_sign_out; i < requests.size(); ++i)
      ADD_FAILURE() << "sent after the sign-out: " << requests[i]["path"];
    EXPECT_EQ(count(kActivity) + count(kHeartbeat), 0u);
  }
}

}  // namespace
}  // namespace quillora
