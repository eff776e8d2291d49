// start_oauth, the deep-link callback and logout against the backend stand-in, with the shell
// and the secret store faked.

#include <gtest/gtest.h>

#include <thread>

#include "auth/commands.hpp"
#include "auth/token_provider.hpp"
#include "auth/token_store.hpp"
#include "integration/common/standin_process.hpp"
#include "runtime/runtime.hpp"
#include "support/fake_app.hpp"
#include "unit/auth/fake_platform.hpp"

namespace quillora {
namespace {

using namespace std::chrono_literals;
using testing::StandIn;

// The error a callback gets when no verifier is pending, for example when its sign-in has already
// completed.
const std::string kNoPending =
    "No pending PKCE state \xE2\x80\x94 unexpected or duplicate auth callback";

class SigninFlow : public ::testing::Test {
 protected:
  SigninFlow() {
    BackendAccess backend{
        standin.origin(),
        HttpClient::create({.connect_timeout = 2s, .total_timeout = 2s, .ca_file = {}})};
    // The device id given here is the one expected in every authorize query and exchange body
    // below.
    provider = TokenProvider::create("test-device-id", false, backend);
    // The PKCE state, the token provider and the backend are registered with the fake app, so the
    // commands find them through app.handle.
    app.handle.manage(pkce);
    app.handle.manage(provider);
    app.handle.manage(std::make_shared<BackendAccess>(backend));
  }
  std::expected<void, std::string> start(const std::string& provider_word = "google") {
    return rt::block_on(start_oauth(app.handle, pkce, provider_word));
  }
  std::expected<void, std::string> callback(const std::string& url) {
    return rt::block_on(handle_auth_callback(app.handle, url));
  }
  // The callback URL that the browser brings back for the latest opened sign-in page.
  std::string issued_callback() const {
    return StandIn::callback_for(app.shell->opened_urls().back());
  }
  std::vector<nlohmann::json> requests_to(const std::string& path) const {
    std::vector<nlohmann::json> out;
    for (auto& r : standin.requests())
      if (r["path"] == path) out.push_back(r);
    return out;
  }

  // A callback whose exchange waits at the backend (the stand-in's own answer, delayed), in a
  // task of its own as the deep-link listener starts it; returns once the exchange has arrived.
  rt::TaskHandle exchange_in_flight(const std::string& url, int delay_ms) {
    // Replaces all rules with a delayed answer on the token path, so the exchange stays open while
    // the test acts.
    standin.set_rules(
        nlohmann::json::array({{{"path", "/sensors/v1/auth/token"}, {"delay_ms", delay_ms}}}));
    // Counts the requests already received, so the arrival of this one can be detected.
    const std::size_t before = standin.count("/sensors/v1/auth/token");
    // Runs the deep-link handler as its own task instead of blocking on it, so errors surface as
    // auth-error events.
    auto task = rt::spawn(handle_auth_deep_links(app.handle, {url}));
    const auto until = std::chrono::steady_clock::now() + 10s;
    // Polls every 5 ms for up to 10 s. After that the task is returned anyway and the caller's
    // checks fail.
    while (standin.count("/sensors/v1/auth/token") == before &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
    return task;
  }

  testing::FakeAuthPlatform platform;
  StandIn standin;
  testing::FakeApp app;
  // Shared with the app state, so the test can read and change the pending verifier the commands
  // use.
  std::shared_ptr<PkceState> pkce = std::make_shared<PkceState>();
  std::shared_ptr<TokenProvider> provider;
};

TEST_F(SigninFlow, StartOpensTheAuthorizationUrlAndKeepsTheVerifier) {
  // The provider name contains a space to check form encoding: it must appear as micro+soft in
  // both the opened page and the authorize query.
  ASSERT_TRUE(start("micro soft").has_value());
  auto opened = app.shell->opened_urls();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], standin.origin() + "/authorize-page?provider=micro+soft&request=1");
  auto authorize = requests_to("/sensors/v1/auth/authorize");
  ASSERT_EQ(authorize.size(), 1u);
  // take() removes the pending verifier and returns it; later tests call it to clear the state.
  const auto verifier = pkce->take();
  ASSERT_TRUE(verifier.has_value());
  // The challenge sent must be the one derived from the pending verifier.
  EXPECT_EQ(authorize[0]["query"], "codeChallenge=" + pkce_challenge(*verifier) +
                                       "&provider=micro+soft&deviceId=test-device-id");
}

TEST_F(SigninFlow, TwoStartsKeepTheSecondVerifier) {
  ASSERT_TRUE(start().has_value());
  ASSERT_TRUE(start().has_value());
  auto authorize = requests_to("/sensors/v1/auth/authorize");
  ASSERT_EQ(authorize.size(), 2u);
  const auto verifier = pkce->take();
  ASSERT_TRUE(verifier.has_value());
  // Only the second authorize query carries the pending verifier's challenge, so the second start
  // replaced the first one's verifier.
  EXPECT_NE(authorize[1]["query"].get<std::string>().find(pkce_challenge(*verifier)),
            std::string::npos);
}

TEST_F(SigninFlow, StartFailures) {
  // A verifier put in place beforehand shows whether a failing start disturbs it.
  pkce->put("earlier");
  standin.set_rules(
      nlohmann::json::array({{{"path", "/sensors/v1/auth/authorize"}, {"status", 500}}}));
  EXPECT_EQ(start().error(), "Authorize request failed (500 Internal Server Error)");
  EXPECT_EQ(pkce->take(), "earlier") << "a failed authorize leaves the pending verifier as it was";
  EXPECT_TRUE(app.shell->opened_urls().empty());

  // Clears the rules so the authorize request succeeds and only opening the browser fails.
  standin.set_rules(nlohmann::json::array());
  app.shell->fail_open_url = true;
  EXPECT_EQ(start().error(), "Failed to open browser: no handler for url");
  // The new verifier was stored before the browser failed to open, so it remains pending.
  EXPECT_TRUE(pkce->pending()) << "the verifier stays pending for a callback that comes later";
}

TEST_F(SigninFlow, OnlyAnHttpsOrLoopbackHttpAuthorizationUrlIsOpened) {
  // The end of the refusal message, which follows the refused URL.
  const std::string refused = ": only https addresses (or http to this computer) are opened";
  struct Row {
    std::string url;
    std::string opened;  // empty: refused
  } rows[] = {
      {"https://login.example.com/authorize?x=1", "https://login.example.com/authorize?x=1"},
      {"HTTPS://Login.Example.COM/a", "https://login.example.com/a"},
      {"http://127.0.0.1:9/authorize-page", "http://127.0.0.1:9/authorize-page"},
      {"http://127.1.2.3/a", "http://127.1.2.3/a"},
      {"http://localhost/a", "http://localhost/a"},
      {"http://[::1]:8080/a", "http://[::1]:8080/a"},
      {"file:///etc/passwd", ""},
      {"smb://host/share", ""},
      {"http://login.example.com/authorize", ""},
      {"http://127.0.0.1.example.com/a", ""},
      {"javascript:alert(1)", ""},
      {"https://", ""},
      {"/authorize-page", ""},
      {"", ""},
  };
  // Each row starts with nothing pending, so the pending check afterwards reflects that row alone.
  for (const auto& row : rows) {
    const std::size_t opened_before = app.shell->opened_urls().size();
    pkce->take();
    standin.answer("/sensors/v1/auth/authorize", 200, nlohmann::json{{"authUrl", row.url}}.dump());
    auto started = start();
    if (row.opened.empty()) {
      ASSERT_FALSE(started.has_value()) << row.url;
      // Only https, or http to loopback (127.x, localhost, [::1]), is opened, with scheme and host
      // lowercased (second row). Lookalike hosts, other schemes, and relative or empty addresses
      // are refused.
      EXPECT_EQ(started.error(), "Refused to open the sign-in address " + row.url + refused);
      EXPECT_EQ(app.shell->opened_urls().size(), opened_before) << row.url;
      // A refused start leaves no verifier pending.
      EXPECT_FALSE(pkce->pending()) << row.url;
    } else {
      ASSERT_TRUE(started.has_value()) << row.url << ": " << started.error();
      ASSERT_EQ(app.shell->opened_urls().size(), opened_before + 1) << row.url;
      EXPECT_EQ(app.shell->opened_urls().back(), row.opened) << row.url;
      // An opened address leaves the verifier pending for its callback.
      EXPECT_TRUE(pkce->pending()) << row.url;
    }
  }
}

TEST_F(SigninFlow, CallbackCompletesTheSignInOnce) {
  // Subscribed before the start, so the state after sign-in can be read from it.
  auto rx = provider->subscribe();
  ASSERT_TRUE(start().has_value());
  // Copied now, because a successful exchange uses up the verifier.
  const std::string verifier = *pkce->verifier;
  const std::string url = issued_callback();
  ASSERT_TRUE(url.starts_with("quillora-desktop://auth/callback?code=standin-code-")) << url;
  ASSERT_TRUE(callback(url).has_value());
  auto exchange = requests_to("/sensors/v1/auth/token");
  ASSERT_EQ(exchange.size(), 1u);
  // The code is the URL's text after its first '=', and the body pairs it with the device id and
  // the verifier.
  EXPECT_EQ(exchange[0]["body"], R"({"code":")" + url.substr(url.find('=') + 1) +
                                     R"(","deviceId":"test-device-id","codeVerifier":")" +
                                     verifier + "\"}");
  EXPECT_EQ(platform.secrets->token(), "standin-refresh-1");
  EXPECT_EQ(rt::block_on(is_authenticated()).value(), true);
  // borrow_and_update reads the latest state the provider published.
  EXPECT_EQ(rx.borrow_and_update(), (AuthState{2, true}));
  auto completed = app.shell->events("auth-completed");
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].payload, "null");
  // A sign-in raises auth-completed and no auth-state-changed event.
  EXPECT_TRUE(app.shell->events("auth-state-changed").empty());

  // The verifier is used up, so the same callback again is refused and makes no second exchange.
  EXPECT_EQ(callback(url).error(), kNoPending);
  EXPECT_EQ(requests_to("/sensors/v1/auth/token").size(), 1u);
}

TEST_F(SigninFlow, AFailedExchangeOfAStrayCodeLeavesTheSignInPending) {
  ASSERT_TRUE(start().has_value());
  const std::string verifier = *pkce->verifier;
  EXPECT_EQ(callback("quillora-desktop://auth/callback?code=stray").error(),
            "Token exchange failed (400 Bad Request)");
  const auto refused = standin.take_violations();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("'stray' was not issued"), std::string::npos) << refused[0];
  // A failed exchange keeps the verifier, so the genuine callback can still complete.
  EXPECT_TRUE(pkce->pending());
  EXPECT_EQ(platform.secrets->token(), std::nullopt);

  const std::string right = issued_callback();
  ASSERT_TRUE(callback(right).has_value());
  auto exchange = requests_to("/sensors/v1/auth/token");
  ASSERT_EQ(exchange.size(), 2u);
  // The second exchange uses the same verifier as the stray one.
  EXPECT_NE(exchange[1]["body"].get<std::string>().find(verifier), std::string::npos);
  EXPECT_TRUE(platform.secrets->token().value_or("").starts_with("standin-refresh-"));
  EXPECT_EQ(app.shell->events("auth-completed").size(), 1u);
  EXPECT_EQ(callback(right).error(), kNoPending) << "a completed exchange uses the verifier up";
}

const std::string kStray = "quillora-desktop://auth/callback?code=stray";

TEST_F(SigninFlow, AStrayCallbackJustBeforeTheGenuineOneLeavesTheSignInToTheGenuine) {
  ASSERT_TRUE(start().has_value());
  const std::string genuine = issued_callback();
  auto stray = exchange_in_flight(kStray, 300);
  EXPECT_TRUE(pkce->pending()) << "the verifier stays pending while the stray code is exchanged";
  ASSERT_TRUE(callback(genuine).has_value());
  // Waits up to 10 s for the stray task. Because it ran as a deep-link task, its failure arrives
  // as an auth-error event.
  ASSERT_TRUE(stray.wait_for(10000ms));
  auto errors = app.shell->events("auth-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload, "\"Token exchange failed (400 Bad Request)\"");
  EXPECT_EQ(app.shell->events("auth-completed").size(), 1u);
  EXPECT_TRUE(platform.secrets->token().value_or("").starts_with("standin-refresh-"));
  // The genuine exchange used up the verifier, and the stray one finishing later did not bring it
  // back.
  EXPECT_FALSE(pkce->pending());
  const auto refused = standin.take_violations();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("'stray' was not issued"), std::string::npos) << refused[0];
}

TEST_F(SigninFlow, AStrayCallbackDuringTheGenuineExchangeIsRefusedByTheBackend) {
  ASSERT_TRUE(start().has_value());
  const std::string verifier = *pkce->verifier;
  // Here it is the genuine exchange that is delayed, and the stray one runs meanwhile.
  auto genuine = exchange_in_flight(issued_callback(), 300);
  // The stray code gets 400 while the genuine exchange is still waiting.
  EXPECT_EQ(callback(kStray).error(), "Token exchange failed (400 Bad Request)");
  ASSERT_TRUE(genuine.wait_for(10000ms));
  EXPECT_EQ(app.shell->events("auth-completed").size(), 1u);
  EXPECT_TRUE(platform.secrets->token().value_or("").starts_with("standin-refresh-"));
  const auto exchanges = requests_to("/sensors/v1/auth/token");
  ASSERT_EQ(exchanges.size(), 2u);
  // Both requests carry the same verifier.
  for (const auto& e : exchanges)
    EXPECT_NE(e["body"].get<std::string>().find(verifier), std::string::npos)
        << "both exchange with the verifier pending at their arrival";
  EXPECT_EQ(standin.take_violations().size(), 1u);
}

// A new start while an exchange of the earlier start's verifier waits: whatever that exchange
// ends with, the new verifier stays pending and its own callback completes the sign-in.
TEST_F(SigninFlow, AStartDuringAnExchangeKeepsItsOwnVerifier) {
  struct Row {
    const char* name;
    bool genuine;  // the code of the earlier start (a sign-in), or a stray one (a failure)
  } rows[] = {{"failing exchange", false}, {"succeeding exchange", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Completions before this row, since all rows share one fixture.
    const std::size_t completed = app.shell->events("auth-completed").size();
    ASSERT_TRUE(start().has_value());
    // The earlier exchange waits 1000 ms, long enough for the second start to happen before it
    // ends.
    auto earlier = exchange_in_flight(row.genuine ? issued_callback() : kStray, 1000);
    ASSERT_TRUE(start().has_value());
    // The second start's verifier, which must still be pending once the earlier exchange ends.
    const std::string second = *pkce->verifier;
    ASSERT_TRUE(earlier.wait_for(10000ms));
    // A genuine earlier code completes one sign-in; a stray one completes none.
    EXPECT_EQ(app.shell->events("auth-completed").size(), completed + (row.genuine ? 1u : 0u));
    ASSERT_TRUE(pkce->pending()) << "the earlier exchange cleared the new start's verifier";
    EXPECT_EQ(*pkce->verifier, second);
    // The last opened page belongs to the second start, so its callback completes using the second
    // verifier.
    ASSERT_TRUE(callback(issued_callback()).has_value());
    EXPECT_FALSE(pkce->pending());
    EXPECT_EQ(standin.take_violations().size(), row.genuine ? 0u : 1u);
  }
}

TEST_F(SigninFlow, SaveFailureEndsTheSignIn) {
  ASSERT_TRUE(start().has_value());
  // The fake secret store now fails every save with a platform failure.
  platform.secrets->failure =
      platform::SecretStoreError{platform::SecretStoreError::Kind::PlatformFailure, "locked"};
  EXPECT_EQ(callback(issued_callback()).error(),
            "Failed to save refresh token: Platform secure storage failure: locked");
  // The provider reports the signed-out state after the failed save.
  EXPECT_EQ(provider->auth_state(), (AuthState{1, false}));
  // No completion event follows a failed save.
  EXPECT_TRUE(app.shell->events("auth-completed").empty());
}

TEST_F(SigninFlow, ThreeUrlsWithAFailingSecond) {
  ASSERT_TRUE(start().has_value());
  // The first URL is not the callback path and raises no event, the second carries an error, and
  // the third still completes, so a failure does not stop the URLs after it.
  rt::block_on(handle_auth_deep_links(
      app.handle, {"quillora-desktop://elsewhere/x",
                   "quillora-desktop://auth/callback?error=access_denied", issued_callback()}));
  auto errors = app.shell->events("auth-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload, "\"Auth failed: access_denied\"");
  EXPECT_EQ(app.shell->events("auth-completed").size(), 1u);
  EXPECT_TRUE(platform.secrets->token().value_or("").starts_with("standin-refresh-"));
}

// The same callback twice at once: both exchange with the pending verifier, the backend takes
// the code once, and one sign-in completes.
TEST_F(SigninFlow, RacingCallbacksOfOneCodeSignInOnce) {
  ASSERT_TRUE(start().has_value());
  const std::string url = issued_callback();
  std::vector<rt::TaskHandle> tasks;
  // Two tasks handle the same callback at once.
  for (int i = 0; i < 2; ++i) tasks.push_back(rt::spawn(handle_auth_deep_links(app.handle, {url})));
  for (auto& t : tasks) ASSERT_TRUE(t.wait_for(5000ms));
  EXPECT_EQ(app.shell->events("auth-completed").size(), 1u);
  auto errors = app.shell->events("auth-error");
  ASSERT_EQ(errors.size(), 1u);
  // The second either came after the first had completed (nothing pending) or exchanged too.
  const bool exchanged = errors[0].payload == "\"Token exchange failed (400 Bad Request)\"";
  if (!exchanged) {
    EXPECT_EQ(errors[0].payload, nlohmann::json(kNoPending).dump());
  }
  EXPECT_EQ(standin.count("/sensors/v1/auth/token"), exchanged ? 2u : 1u);
  EXPECT_EQ(standin.take_violations().size(), exchanged ? 1u : 0u);
}

}  // namespace
}  // namespace quillora
