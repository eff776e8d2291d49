// The token provider's state and broadcast; refreshes against the backend are integration tests.

#include "auth/token_provider.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "runtime/runtime.hpp"
#include "unit/auth/fake_platform.hpp"

namespace quillora {
namespace {

using std::chrono::seconds;

// A backend that cannot be reached: a test that expects no request fails loudly if one is sent.
BackendAccess unreachable() {
  // Port 1 on loopback, with one-second connect and total timeouts, so a stray request errors out
  // quickly instead of stalling the test.
  return BackendAccess{"http://127.0.0.1:1", HttpClient::create({.connect_timeout = seconds(1),
                                                                 .total_timeout = seconds(1),
                                                                 .ca_file = {}})};
}

TEST(TokenProvider, StartsAtGenerationOneWithTheStartFlag) {
  // The second argument is the sign-in state at start, and the first state is generation 1
  // carrying that flag.
  auto provider = TokenProvider::create("dev", true, unreachable());
  EXPECT_EQ(provider->auth_state(), (AuthState{1, true}));
}

TEST(TokenProvider, PublishesOnlyWhenSomebodyListens) {
  auto provider = TokenProvider::create("dev", false, unreachable());
  provider->set_authenticated(true);  // generation 2, nobody subscribed: not published
  // auth_state() reports the last published state, so the unpublished generation 2 leaves it at
  // {1, false}.
  EXPECT_EQ(provider->auth_state(), (AuthState{1, false}));

  auto rx = provider->subscribe();
  EXPECT_FALSE(rx.has_changed().value()) << "the current value counts as seen";
  // The counter kept advancing while unpublished: generation 2 went unseen, these two calls make 3
  // and 4, and only the latest is read.
  provider->set_authenticated(true);
  provider->set_authenticated(true);
  EXPECT_TRUE(rx.has_changed().value());
  EXPECT_EQ(rx.borrow_and_update(), (AuthState{4, true}))
      << "two sign-ins in a row are two generations";

  auto late = provider->subscribe();
  EXPECT_FALSE(late.has_changed().value())
      << "a late subscriber does not see the earlier publication";
  // The sign-out publishes generation 5, which the late subscriber sees as its first change.
  provider->set_authenticated(false);
  EXPECT_TRUE(late.has_changed().value());
  EXPECT_EQ(late.borrow_and_update(), (AuthState{5, false}));
}

TEST(TokenProvider, CacheIsHandedOutUntilValidUntilAndDroppedBySignInChanges) {
  SystemTime now = SystemTime(seconds(1000));
  // The clock lambda reads `now` by reference, so moving `now` below moves the provider's clock.
  auto provider = TokenProvider::create("dev", true, unreachable(), [&] { return now; });
  // A token is stored only when tagged with the current generation, 1 here; generation 0 is
  // refused as stale.
  EXPECT_TRUE(provider->store_access_token_if_current("tok", now + seconds(30), 1));
  EXPECT_FALSE(provider->store_access_token_if_current("stale", now + seconds(30), 0));
  EXPECT_EQ(provider->cached_access_token(), "tok");
  // The cached token comes back without any request to the unreachable backend.
  EXPECT_EQ(rt::block_on(provider->get_access_token()).value(), "tok");
  now += seconds(30);
  EXPECT_EQ(provider->cached_access_token(), std::nullopt)
      << "valid_until itself is no longer valid";
  // Stepping back one second hands the same token out again, so reaching valid_until hid it
  // without discarding it.
  now -= seconds(1);
  EXPECT_EQ(provider->cached_access_token(), "tok");
  // The sign-in bumps the generation to 2 and empties the cache even though the flag stays true. A
  // store tagged with generation 1 is then refused.
  provider->set_authenticated(true);
  EXPECT_EQ(provider->cached_access_token(), std::nullopt);
  EXPECT_FALSE(provider->store_access_token_if_current("old", now + seconds(30), 1));
  EXPECT_TRUE(provider->store_access_token_if_current("new", now + seconds(30), 2));
}

TEST(TokenProvider, NoStoredTokenIsNotAuthenticatedAndSendsNothing) {
  testing::FakeAuthPlatform platform;
  auto provider = TokenProvider::create("dev", false, unreachable());
  const auto started = std::chrono::steady_clock::now();
  auto result = rt::block_on(provider->get_access_token());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), CallError::not_authenticated());
  // Finishing in under half a second shows that no backend round trip was waited on.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
}

TEST(TokenProvider, StoreLoadFailureIsPermanent) {
  testing::FakeAuthPlatform platform;
  // A PlatformFailure becomes a permanent error. Its text is the operation prefix, then the kind's
  // phrase, then the store's detail.
  platform.secrets->failure =
      platform::SecretStoreError{platform::SecretStoreError::Kind::PlatformFailure, "boom"};
  auto provider = TokenProvider::create("dev", true, unreachable());
  auto result = rt::block_on(provider->get_access_token());
  EXPECT_EQ(
      result.error(),
      CallError::permanent("Failed to load refresh token: Platform secure storage failure: boom"));
}

// The keyring stays locked (its prompt dismissed): the payloads wait for a later try instead of
// failing, and no backend call is made.
TEST(TokenProvider, ALockedKeyringIsTransient) {
  testing::FakeAuthPlatform platform;
  platform.secrets->set_token("stored");
  platform.secrets->locked = true;
  platform.secrets->dismiss_prompt = true;
  auto provider = TokenProvider::create("dev", true, unreachable());
  // The first call prompts and the prompt is dismissed. The second fails as locked without
  // prompting, which is why the prompt count stays 1. Both calls are transient.
  for (const char* detail : {"dismissed", "the keyring is locked"}) {
    auto result = rt::block_on(provider->get_access_token());
    EXPECT_EQ(result.error(),
              CallError::transient(
                  std::string("Failed to load refresh token: Platform secure storage failure: ") +
                  detail));
  }
  EXPECT_EQ(platform.secrets->prompts, 1);
}

// The program's sign-in state follows what a check of the keyring found, unless a sign-in or
// sign-out came while the keyring answered; a keyring that fails changes nothing.
TEST(TokenProvider, FollowsTheKeyringUnlessTheSignInChangedDuringTheCheck) {
  using Kind = platform::SecretStoreError::Kind;
  // changed is whether follow_keyring altered the sign-in state, and after is the state expected
  // once it returns.
  struct Row {
    const char* name;
    bool signed_in, stored, sign_out_during_check;
    std::optional<Kind> failure;
    bool changed;
    AuthState after;
  } rows[] = {
      {"a keyring unreachable at start answers later with a token",
       false,
       true,
       false,
       {},
       true,
       {2, true}},
      {"the token was removed by another program", true, false, false, {}, true, {2, false}},
      {"the keyring agrees", true, true, false, {}, false, {1, true}},
      {"a sign-out during the check wins", true, true, true, {}, false, {2, false}},
      {"no answer: ask again later", false, true, false, Kind::NoStorageAccess, false, {1, false}},
      {"a failing keyring", true, false, false, Kind::PlatformFailure, false, {1, true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh fake for each row keeps stored tokens and failures from carrying into the next row.
    testing::FakeAuthPlatform platform;
    if (row.stored) platform.secrets->set_token("stored");
    if (row.failure) platform.secrets->failure = platform::SecretStoreError{*row.failure, "x"};
    auto provider = TokenProvider::create("dev", row.signed_in, unreachable());
    // Subscribing makes the provider publish, so auth_state() reflects what follow_keyring did.
    auto rx = provider->subscribe();
    if (row.sign_out_during_check)
      platform.secrets->while_checking = [&] { provider->set_authenticated(false); };
    auto answer = rt::block_on(provider->follow_keyring());
    if (row.failure) {
      ASSERT_FALSE(answer.has_value());
      // Only NoStorageAccess is marked unreachable, the case the rows describe as asking again
      // later.
      EXPECT_EQ(answer.error().unreachable, *row.failure == Kind::NoStorageAccess);
    } else {
      ASSERT_TRUE(answer.has_value()) << answer.error().text;
      EXPECT_EQ(answer->stored, row.stored);
      EXPECT_EQ(answer->changed, row.changed);
    }
    EXPECT_EQ(provider->auth_state(), row.after);
  }
}

// Signed out, no token is handed out, whatever the keyring still holds: a call queued before a
// sign-out does not read it.
TEST(TokenProvider, SignedOutGivesNoTokenAndReadsNothing) {
  testing::FakeAuthPlatform platform;
  platform.secrets->set_token("still-stored");
  auto provider = TokenProvider::create("dev", true, unreachable());
  // The sign-out comes before the call, so the token still in the keyring must not be read, and
  // loads stays 0.
  provider->set_authenticated(false);
  EXPECT_EQ(rt::block_on(provider->get_access_token()).error(), CallError::not_authenticated());
  EXPECT_EQ(platform.secrets->loads, 0);
}

}  // namespace
}  // namespace quillora
