// Access-token refreshes against the backend stand-in, with the secret store faked.

#include "auth/token_provider.hpp"

#include <gtest/gtest.h>

#include "common/base64url.hpp"
#include "integration/common/standin_process.hpp"
#include "runtime/runtime.hpp"
#include "unit/auth/fake_platform.hpp"

namespace quillora {
namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;
using testing::StandIn;

// Builds a three-part token whose middle part is the base64url of {"exp":N}, with N being t in
// whole seconds since the epoch; for t of 1'800'000'090 s the payload is {"exp":1800000090}. The
// outer parts are fixed text, so only the payload matters to the provider.
std::string jwt_expiring_at(SystemTime t) {
  const std::string payload =
      "{\"exp\":" +
      std::to_string(std::chrono::duration_cast<seconds>(t.time_since_epoch()).count()) + "}";
  return "h." +
         base64url_encode(
             std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size())) +
         ".s";
}

class TokenRefresh : public ::testing::Test {
 protected:
  TokenRefresh() {
    // The fake store's refresh token and the one the server accepts are the same value, which the
    // first test finds again in the request body.
    platform.secrets->set_token("stored-refresh");
    standin.accept_refresh_token("stored-refresh");
  }

  std::shared_ptr<TokenProvider> provider() {
    // The clock lambda reads the fixture's `now` through `this` on every call, so a test moves the
    // provider's time by changing that field. The 2 s total timeout is what the 3000 ms delay row
    // runs past.
    return TokenProvider::create(
        "device-1", true,
        BackendAccess{
            standin.origin(),
            HttpClient::create({.connect_timeout = 2s, .total_timeout = 2s, .ca_file = {}})},
        [this] { return now; });
  }
  void answer_token(const std::string& token, int delay_ms = 0) {
    // The body carries the token under accessToken, the field the provider reads; delay_ms lets
    // SignOutDuringTheRefreshDiscardsItsToken act while the answer is still pending.
    standin.set_rules(
        nlohmann::json::array({{{"path", "/sensors/v1/auth/token/refresh"},
                                {"delay_ms", delay_ms},
                                {"body", nlohmann::json{{"accessToken", token}}.dump()}}}));
  }
  std::size_t refreshes() const { return standin.requests().size(); }

  testing::FakeAuthPlatform platform;
  StandIn standin;
  SystemTime now = SystemTime(seconds(1'800'000'000));
};

TEST_F(TokenRefresh, ValidTokenIsCachedUntilSixtySecondsBeforeExp) {
  auto p = provider();
  const std::string token = jwt_expiring_at(now + 90s);
  answer_token(token);
  auto first = rt::block_on(p->get_access_token());
  ASSERT_TRUE(first.has_value()) << first.error().text;
  EXPECT_EQ(*first, token);
  auto requests = standin.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["body"], R"({"refreshToken":"stored-refresh","deviceId":"device-1"})");
  // Exp is 90 s after the start, so 29 s in there are 61 s left and the cached token is handed out
  // without a request.
  now += 29s;
  EXPECT_EQ(rt::block_on(p->get_access_token()).value(), token);
  EXPECT_EQ(refreshes(), 1u);
  // At 30 s in only 60 s remain, which is where the provider refreshes instead of reusing the
  // token.
  now += 1s;
  const std::string next = jwt_expiring_at(now + 3600s);
  answer_token(next);
  EXPECT_EQ(rt::block_on(p->get_access_token()).value(), next);
  EXPECT_EQ(refreshes(), 2u) << "handed out for 30 seconds, then refreshed";
}

TEST_F(TokenRefresh, UndecodableTokenIsTrustedForSixtySeconds) {
  auto p = provider();
  for (const std::string& token : {std::string("opaque"), std::string("h.eyJleHAiOiIxIn0.s")}) {
    answer_token(token);
    standin.clear_requests();
    // Moving 120 s first ages out the token cached in the previous round, so this call fetches the
    // new one.
    now += 120s;
    EXPECT_EQ(rt::block_on(p->get_access_token()).value(), token);
    // 59 s after the fetch the token is still reused, as the single request counted next shows.
    now += 59s;
    EXPECT_EQ(rt::block_on(p->get_access_token()).value(), token);
    EXPECT_EQ(refreshes(), 1u) << token;
  }
}

TEST_F(TokenRefresh, ExpiredTokenIsRefusedAndNotCached) {
  auto p = provider();
  // An exp 30 s ahead lies inside the 60 s margin seen in the first test, so it is refused as
  // expired, as is the second token.
  for (const std::string& token : {jwt_expiring_at(now + 30s), std::string("h.eyJleHAiOi0xfQ.s")}) {
    answer_token(token);
    EXPECT_EQ(rt::block_on(p->get_access_token()).error(),
              CallError::permanent("Refreshed access token is already expired"));
    EXPECT_EQ(p->cached_access_token(), std::nullopt);
  }
}

TEST_F(TokenRefresh, FailuresAreClassified) {
  auto p = provider();
  const std::string url = standin.origin() + "/sensors/v1/auth/token/refresh";
  struct Row {
    nlohmann::json rule;
    CallError error;
  };
  // Rejected statuses and an answer without accessToken are permanent errors; a connection dropped
  // before the head and a 3000 ms delay past the client's 2 s timeout are transient ones.
  const std::vector<Row> rows{
      {{{"status", 401}}, CallError::permanent("Token refresh failed")},
      {{{"status", 599}}, CallError::permanent("Token refresh failed")},
      {{{"status", 200}, {"body", "{}"}}, CallError::permanent("error decoding response body")},
      {{{"drop", "before-head"}},
       CallError::transient("error sending request for url (" + url + ")")},
      {{{"delay_ms", 3000}}, CallError::transient("error sending request for url (" + url + ")")},
  };
  for (const auto& row : rows) {
    nlohmann::json rule = row.rule;
    rule["path"] = "/sensors/v1/auth/token/refresh";
    standin.set_rules(nlohmann::json::array({rule}));
    EXPECT_EQ(rt::block_on(p->get_access_token()).error(), row.error) << rule.dump();
  }
  EXPECT_EQ(platform.secrets->token(), "stored-refresh")
      << "a rejected refresh keeps the stored token";
  // The five failures leave the auth state where it started; the sign-out test shows
  // set_authenticated(false) moving it on.
  EXPECT_EQ(p->auth_state(), (AuthState{1, true}));
}

TEST_F(TokenRefresh, SignOutDuringTheRefreshDiscardsItsToken) {
  auto p = provider();
  auto rx = p->subscribe();
  answer_token(jwt_expiring_at(now + 3600s), 800);
  std::optional<std::expected<std::string, CallError>> result;
  // The provider is passed by value so the coroutine holds it, and `result` by reference, which
  // stays valid because the test waits for the task before returning.
  auto task = rt::spawn([](std::shared_ptr<TokenProvider> tp, auto& out) -> rt::Task<void> {
    out = co_await tp->get_access_token();
  }(p, result));
  std::this_thread::sleep_for(300ms);
  p->set_authenticated(false);
  ASSERT_TRUE(task.wait_for(3000ms));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->error(), CallError::not_authenticated());
  EXPECT_EQ(p->cached_access_token(), std::nullopt);
  EXPECT_EQ(rx.borrow(), (AuthState{2, false}));
}

}  // namespace
}  // namespace quillora
