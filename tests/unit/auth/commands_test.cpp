// The callback and logout paths that end before any backend call.

#include "auth/commands.hpp"

#include <gtest/gtest.h>

#include "auth/token_provider.hpp"
#include "runtime/runtime.hpp"
#include "support/fake_app.hpp"
#include "unit/auth/fake_platform.hpp"

namespace quillora {
namespace {

struct Fixture {
  testing::FakeAuthPlatform platform;
  testing::FakeApp app;
  std::shared_ptr<PkceState> pkce = std::make_shared<PkceState>();
  std::shared_ptr<TokenProvider> provider =
      TokenProvider::create("dev", true, BackendAccess{"http://127.0.0.1:1", HttpClient::create()});
  Fixture() {
    app.handle.manage(pkce);
    app.handle.manage(provider);
    app.handle.manage(
        std::make_shared<BackendAccess>(BackendAccess{"http://127.0.0.1:1", HttpClient::create()}));
  }
};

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
  f.platform.machine_id->value = std::unexpected(std::string("no machine id"));
  f.pkce->put("verifier");
  auto result =
      rt::block_on(handle_auth_callback(f.app.handle, "quillora-desktop://auth/callback?code=c"));
  EXPECT_EQ(result.error(), "Failed to get device ID: no machine id");
  EXPECT_EQ(f.pkce->take(), "verifier");
}

TEST(AuthCallback, DeepLinkEventReportsEachFailureAndGoesOn) {
  Fixture f;
  rt::block_on(handle_auth_deep_links(f.app.handle, {"quillora-desktop://auth/callback?error=a",
                                                     "https://example.com/", "not a url"}));
  auto errors = f.app.backend->events("auth-error");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].payload, "\"Auth failed: a\"");
  EXPECT_TRUE(errors[1].payload.starts_with("\"Invalid deep-link URL: ")) << errors[1].payload;
  EXPECT_TRUE(f.app.backend->events("auth-completed").empty());
}

TEST(Logout, DeletesTheTokenAndPublishesSignedOut) {
  Fixture f;
  auto rx = f.provider->subscribe();
  f.platform.secrets->set_token("refresh");
  f.pkce->put("verifier");
  ASSERT_TRUE(rt::block_on(logout(f.app.handle)).has_value());
  EXPECT_EQ(f.platform.secrets->token(), std::nullopt);
  EXPECT_EQ(f.platform.secrets->stops, 1) << "reads waiting at a prompt end with the sign-in";
  EXPECT_EQ(rx.borrow_and_update(), (AuthState{2, false}));
  EXPECT_TRUE(f.pkce->pending()) << "logout leaves a pending sign-in alone";
  auto events = f.app.backend->events("auth-state-changed");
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
  f.platform.secrets->failure =
      platform::SecretStoreError{platform::SecretStoreError::Kind::NoStorageAccess, "no bus"};
  auto result = rt::block_on(logout(f.app.handle));
  EXPECT_EQ(result.error(),
            "Failed to delete refresh token: Couldn't access platform secure storage: no bus");
  EXPECT_FALSE(rx.has_changed().value());
  EXPECT_TRUE(f.app.backend->events().empty());
}

TEST(StartOauth, DeviceIdFailureSendsNothing) {
  Fixture f;
  f.platform.machine_id->value = std::unexpected(std::string("no machine id"));
  auto result = rt::block_on(start_oauth(f.app.handle, f.pkce, "google"));
  EXPECT_EQ(result.error(), "Failed to get device ID: no machine id");
  EXPECT_FALSE(f.pkce->pending());
  EXPECT_TRUE(f.app.backend->opened_urls().empty());
}

}  // namespace
}  // namespace quillora
