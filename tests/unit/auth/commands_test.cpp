// The callback and logout paths that end before any backend call.

#include "auth/commands.hpp"

#include <gtest/gtest.h>

#include "auth/keyring_follower.hpp"
#include "auth/token_provider.hpp"
#include "runtime/runtime.hpp"
#include "support/fake_app.hpp"
#include "unit/auth/fake_platform.hpp"

namespace quillora {
namespace {

// The fake platform is declared first, so it is installed before the provider is created. Each
// path tested here ends before any backend call, so the local backend address is never contacted.
struct Fixture {
  testing::FakeAuthPlatform platform;
  testing::FakeApp app;
  std::shared_ptr<PkceState> pkce = std::make_shared<PkceState>();
  std::shared_ptr<TokenProvider> provider =
      TokenProvider::create("dev", true, BackendAccess{"http://127.0.0.1:1", HttpClient::create()});
  Fixture() {
    // Registered on the app handle so the commands find the PKCE state, provider and backend
    // access through it.
    app.handle.manage(pkce);
    app.handle.manage(provider);
    app.handle.manage(
        std::make_shared<BackendAccess>(BackendAccess{"http://127.0.0.1:1", HttpClient::create()}));
  }
};

// Only a callback that carries a code takes the pending verifier. A URL that is not the callback
// succeeds with no effect, and a code with nothing pending gives the duplicate-callback error.
// Each row puts a verifier when pending and takes whatever is left afterwards, so no row leaks
// state into the next.
TEST(AuthCallback, FailuresBeforeTheExchange) {
  Fixture f;
  struct Row {
    std::string url;
    bool pending;
    std::string error;  // empty: success without effect
  };
  const std::vector<Row> rows{
      {"quillora-desktop://auth/callback?error=access_denied", true, "Auth failed: access_denied"},
      {"quillora-desktop://auth/callback?state=x", true,
       "Missing 'code' parameter in auth callback URL"},
      {"quillora-desktop://other/callback?code=x", true, ""},
      {"quillora-desktop://auth/callback?code=x", false,
       "No pending PKCE state \xE2\x80\x94 unexpected or duplicate auth callback"},
  };
  for (const auto& row : rows) {
    if (row.pending) f.pkce->put("verifier");
    // block_on runs the command to completion on this thread.
    auto result = rt::block_on(handle_auth_callback(f.app.handle, row.url));
    if (row.error.empty()) {
      EXPECT_TRUE(result.has_value()) << row.url;
    } else {
      ASSERT_FALSE(result.has_value()) << row.url;
      EXPECT_EQ(result.error(), row.error) << row.url;
    }
    EXPECT_EQ(f.pkce->pending(), row.pending) << row.url << ": a verifier is only taken for a code";
    f.pkce->take();
  }
}

TEST(AuthCallback, DeviceIdFailureLeavesTheVerifierPending) {
  Fixture f;
  // The device id is read before the verifier is taken, so its failure leaves the verifier in
  // place, as the take below shows.
  f.platform.machine_id->value = std::unexpected(std::string("no machine id"));
  f.pkce->put("verifier");
  auto result =
      rt::block_on(handle_auth_callback(f.app.handle, "quillora-desktop://auth/callback?code=c"));
  EXPECT_EQ(result.error(), "Failed to get device ID: no machine id");
  EXPECT_EQ(f.pkce->take(), "verifier");
}

TEST(AuthCallback, DeepLinkEventReportsEachFailureAndGoesOn) {
  Fixture f;
  // Each failure becomes an auth-error event whose payload is the message as a JSON string.
  // Handling goes on after a failure, the https URL is ignored without an event, and no sign-in
  // completes.
  rt::block_on(handle_auth_deep_links(f.app.handle, {"quillora-desktop://auth/callback?error=a",
                                                     "https://example.com/", "not a url"}));
  auto errors = f.app.shell->events("auth-error");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].payload, "\"Auth failed: a\"");
  EXPECT_TRUE(errors[1].payload.starts_with("\"Invalid deep-link URL: ")) << errors[1].payload;
  EXPECT_TRUE(f.app.shell->events("auth-completed").empty());
}

// A second logout with nothing stored still succeeds: the fake's remove answers NoEntry, and
// logout accepts that as done.
TEST(Logout, DeletesTheTokenAndPublishesSignedOut) {
  Fixture f;
  auto rx = f.provider->subscribe();
  f.platform.secrets->set_token("refresh");
  f.pkce->put("verifier");
  ASSERT_TRUE(rt::block_on(logout(f.app.handle)).has_value());
  EXPECT_EQ(f.platform.secrets->token(), std::nullopt);
  // stop_waiting_for_reads is called exactly once per logout.
  EXPECT_EQ(f.platform.secrets->stops, 1) << "reads waiting at a prompt end with the sign-in";
  // Each publish raises the first field by one: 2 after this logout, 3 after the next.
  EXPECT_EQ(rx.borrow_and_update(), (AuthState{2, false}));
  EXPECT_TRUE(f.pkce->pending()) << "logout leaves a pending sign-in alone";
  auto events = f.app.shell->events("auth-state-changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, "false");
  EXPECT_EQ(rt::block_on(is_authenticated()).value(), false);

  // With nothing stored the logout still succeeds and publishes again.
  ASSERT_TRUE(rt::block_on(logout(f.app.handle)).has_value());
  EXPECT_EQ(rx.borrow_and_update(), (AuthState{3, false}));
}

TEST(Logout, StoreFailureChangesNothing) {
  Fixture f;
  auto rx = f.provider->subscribe();
  // With storage out of reach, logout reports the store's error and publishes nothing: the
  // subscriber sees no change and the shell gets no event.
  f.platform.secrets->failure =
      platform::SecretStoreError{platform::SecretStoreError::Kind::NoStorageAccess, "no bus"};
  auto result = rt::block_on(logout(f.app.handle));
  EXPECT_EQ(result.error(),
            "Failed to delete refresh token: Couldn't access platform secure storage: no bus");
  EXPECT_FALSE(rx.has_changed().value());
  EXPECT_TRUE(f.app.shell->events().empty());
}

// A signed-out provider whose keyring the follower watches.
struct FollowerFixture {
  testing::FakeAuthPlatform platform;
  testing::FakeApp app;
  std::shared_ptr<TokenProvider> provider = TokenProvider::create(
      "dev", false, BackendAccess{"http://127.0.0.1:1", HttpClient::create()});
  rt::WatchReceiver<AuthState> rx = provider->subscribe();  // nobody listening: not published
};

// A keyring out of reach at start: when it comes within reach the sign-in state follows what
// it holds, both ways, and the page hears of each change.
TEST(KeyringFollower, AKeyringThatComesWithinReachIsFollowedAndThePageTold) {
  using namespace std::chrono_literals;
  FollowerFixture f;
  // Binds the fixture's members in declaration order, giving short names for the four members.
  auto& [platform, app, provider, rx] = f;
  platform.secrets->failure = platform::SecretStoreError{
      platform::SecretStoreError::Kind::NoStorageAccess, "no Secret Service"};
  // Retry intervals of an hour keep the follower's own retries out of this test, so only
  // become_reachable drives it.
  auto follower = KeyringFollower::start(app.handle, provider, {1h, 1h});
  auto first = rt::block_on(follower->check());
  ASSERT_FALSE(first.has_value());
  // The first check fails, and its error is marked as an unreachable keyring.
  EXPECT_TRUE(first.error().unreachable);

  platform.secrets->failure.reset();
  platform.secrets->set_token("stored");
  // Clearing the failure and storing a token, then announcing reachability, makes the follower
  // read the token, sign in and emit auth-completed.
  platform.secrets->become_reachable();
  ASSERT_TRUE(app.shell->wait_for_events("auth-completed", 1, 5s));
  EXPECT_EQ(provider->auth_state(), (AuthState{2, true}));

  // Removed by another program while the keyring was away.
  {
    // Cleared under the fake's own mutex, since the follower may read the items from another
    // thread.
    std::lock_guard lock(platform.secrets->mutex);
    platform.secrets->items.clear();
  }
  // The follower now finds no token and signs out: one auth-state-changed event with payload
  // false, state 3, and still a single auth-completed.
  platform.secrets->become_reachable();
  ASSERT_TRUE(app.shell->wait_for_events("auth-state-changed", 1, 5s));
  EXPECT_EQ(app.shell->events("auth-state-changed")[0].payload, "false");
  EXPECT_EQ(provider->auth_state(), (AuthState{3, false}));
  EXPECT_EQ(app.shell->events("auth-completed").size(), 1u);
}

// A keyring that does not answer is asked again at growing intervals until it answers.
TEST(KeyringFollower, AKeyringThatDoesNotAnswerIsAskedAgain) {
  using namespace std::chrono_literals;
  FollowerFixture f;
  auto& [platform, app, provider, rx] = f;
  platform.secrets->failure = platform::SecretStoreError{
      platform::SecretStoreError::Kind::NoStorageAccess, "the keyring did not answer within 5 s"};
  platform.secrets->set_token("stored");
  // Short intervals let the follower retry during the test with no become_reachable call.
  auto follower = KeyringFollower::start(app.handle, provider, {10ms, 40ms});
  EXPECT_FALSE(rt::block_on(follower->check()).has_value());
  // While the failure stays set, no sign-in happens within 100 ms.
  EXPECT_FALSE(app.shell->wait_for_events("auth-completed", 1, 100ms));
  {
    std::lock_guard lock(platform.secrets->mutex);
    // Once the failure is gone, the next retry reads the stored token and signs in.
    platform.secrets->failure.reset();
  }
  ASSERT_TRUE(app.shell->wait_for_events("auth-completed", 1, 5s));
  EXPECT_EQ(provider->auth_state(), (AuthState{2, true}));
}

TEST(StartOauth, DeviceIdFailureSendsNothing) {
  Fixture f;
  f.platform.machine_id->value = std::unexpected(std::string("no machine id"));
  // The device id is read before anything else: on failure no verifier is stored and no URL is
  // opened.
  auto result = rt::block_on(start_oauth(f.app.handle, f.pkce, "google"));
  EXPECT_EQ(result.error(), "Failed to get device ID: no machine id");
  EXPECT_FALSE(f.pkce->pending());
  EXPECT_TRUE(f.app.shell->opened_urls().empty());
}

}  // namespace
}  // namespace quillora
