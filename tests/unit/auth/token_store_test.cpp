// The token store's texts over a fake secret store (the real one is tested against gnome-keyring).

#include "auth/token_store.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "runtime/runtime.hpp"
#include "unit/auth/fake_platform.hpp"

namespace quillora {
namespace {

using testing::FakeAuthPlatform;
using Error = platform::SecretStoreError;

TEST(TokenStore, SaveLoadDelete) {
  FakeAuthPlatform platform;
  // The store starts empty: load gives no token and is_authenticated gives false.
  EXPECT_EQ(rt::block_on(load_refresh_token()).value(), std::nullopt);
  EXPECT_EQ(rt::block_on(is_authenticated()).value(), false);
  ASSERT_TRUE(rt::block_on(save_refresh_token("one")).has_value());
  // The second save replaces the first, so the load below reads "two".
  ASSERT_TRUE(rt::block_on(save_refresh_token("two")).has_value());
  EXPECT_EQ(rt::block_on(load_refresh_token()).value(), "two");
  EXPECT_EQ(rt::block_on(is_authenticated()).value(), true);
  EXPECT_TRUE(rt::block_on(delete_refresh_token()).has_value());
  EXPECT_TRUE(rt::block_on(delete_refresh_token()).has_value()) << "deleting nothing succeeds";
  EXPECT_EQ(rt::block_on(is_authenticated()).value(), false);
}

// A locked keyring: its item counts as stored without any prompt; reading the secret prompts,
// and once the user has dismissed a prompt nothing prompts again until a sign-in saves a token
// or the page asks is_authenticated.
TEST(TokenStore, ADismissedUnlockPromptStaysDismissedUntilTheUserActs) {
  FakeAuthPlatform platform;
  platform.secrets->set_token("stored");
  platform.secrets->locked = true;
  // The stored item is locked, and every unlock prompt is dismissed until the user-unlocks row
  // clears dismiss_prompt.
  platform.secrets->dismiss_prompt = true;
  const std::string dismissed =
      "Failed to load refresh token: Platform secure storage failure: dismissed";
  const std::string locked =
      "Failed to load refresh token: Platform secure storage failure: the keyring is locked";
  struct Row {
    std::string step;
    std::function<void()> act;  // before the read
    int prompts;                // after the read
    std::string read;           // the token, or the error text
  };
  // Prompt trace: the first read prompts and is dismissed (1). Retries fail as locked without
  // prompting. is_authenticated and a save each let the next read prompt again (2, then 3). After
  // the last is_authenticated the prompt is accepted (4), and from then on the item reads as
  // unlocked.
  const std::vector<Row> rows{
      {"first read", [] {}, 1, dismissed},
      {"a retry", [] {}, 1, locked},
      {"another retry", [] {}, 1, locked},
      {"the page asks is_authenticated",
       [] {
         EXPECT_EQ(rt::block_on(is_authenticated()).value(), true)
             << "a locked item counts as stored";
       },
       2, dismissed},
      {"a retry after that", [] {}, 2, locked},
      {"a sign-in saves a token",
       [] { ASSERT_TRUE(rt::block_on(save_refresh_token("signed-in")).has_value()); }, 3,
       dismissed},
      {"the user unlocks at the next chance",
       [&] {
         EXPECT_TRUE(rt::block_on(is_authenticated()).value());
         platform.secrets->dismiss_prompt = false;
       },
       4, "signed-in"},
      {"unlocked: no prompt at all", [] {}, 4, "signed-in"},
  };
  for (const auto& row : rows) {
    row.act();
    // A locked keyring comes back as an error with locked set, whether or not this read prompted.
    auto read = rt::block_on(read_refresh_token());
    EXPECT_EQ(platform.secrets->prompts, row.prompts) << row.step;
    if (read) {
      EXPECT_EQ(read->value_or("<none>"), row.read) << row.step;
    } else {
      EXPECT_EQ(read.error().text, row.read) << row.step;
      EXPECT_TRUE(read.error().locked) << row.step;
    }
  }
  // The item saved by the sign-in row still counts as stored at the end.
  EXPECT_EQ(rt::block_on(refresh_token_stored()).value(), true);
}

TEST(TokenStore, LengthLimitCountsUtf16Units) {
  FakeAuthPlatform platform;
  const std::string limit_text =
      "Failed to save refresh token: Attribute 'password encoded as UTF-16' is longer than "
      "platform limit of 2560 chars";
  struct Row {
    std::string name;
    std::string token;
    bool fits;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  std::string emojis;
  for (int i = 0; i < 640; ++i) emojis += emoji;
  // The rows place the cut at 1280 UTF-16 units, whatever the UTF-8 size. 1280 ASCII characters
  // fit and 1281 do not. 640 surrogate pairs are 1280 units and fit. 1280 two-byte characters are
  // 2560 UTF-8 bytes but only 1280 units, so they fit too.
  const std::vector<Row> rows{
      {"1280 ASCII", std::string(1280, 'a'), true},
      {"1281 ASCII", std::string(1281, 'a'), false},
      {"640 surrogate pairs", emojis, true},
      {"640 pairs and one more unit", emojis + "a", false},
      {"1280 two-byte characters",
       [] {
         std::string s;
         for (int i = 0; i < 1280; ++i) s += "\xC3\xA9";
         return s;
       }(),
       true},
  };
  for (const auto& row : rows) {
    // Clearing the items makes every save start from an empty store.
    platform.secrets->items.clear();
    const int saves_before = platform.secrets->saves;
    auto saved = rt::block_on(save_refresh_token(row.token));
    EXPECT_EQ(saved.has_value(), row.fits) << row.name;
    if (!row.fits) {
      EXPECT_EQ(saved.error(), limit_text) << row.name;
      // An oversized token is refused before the store is asked, so the save count stays where it
      // was.
      EXPECT_EQ(platform.secrets->saves, saves_before) << row.name << ": the store was called";
    }
  }
}

TEST(TokenStore, StoreErrorTexts) {
  FakeAuthPlatform platform;
  struct Row {
    Error error;
    std::string load, save, remove;
  };
  // Each error kind maps to a phrase, and BadEncoding drops its empty detail. The failing
  // operation prefixes the phrase. is_authenticated fails with exactly load's text.
  const std::vector<Row> rows{
      {{Error::Kind::NoStorageAccess, "Could not connect: No such file or directory"},
       "Failed to load refresh token: Couldn't access platform secure storage: Could not connect: "
       "No such file or directory",
       "Failed to save refresh token: Couldn't access platform secure storage: Could not connect: "
       "No such file or directory",
       "Failed to delete refresh token: Couldn't access platform secure storage: Could not "
       "connect: No such file or directory"},
      {{Error::Kind::PlatformFailure, "Cannot create an item in a locked collection"},
       "Failed to load refresh token: Platform secure storage failure: Cannot create an item in a "
       "locked collection",
       "Failed to save refresh token: Platform secure storage failure: Cannot create an item in a "
       "locked collection",
       "Failed to delete refresh token: Platform secure storage failure: Cannot create an item in "
       "a locked collection"},
      {{Error::Kind::BadEncoding, ""},
       "Failed to load refresh token: Data is not UTF-8 encoded",
       "Failed to save refresh token: Data is not UTF-8 encoded",
       "Failed to delete refresh token: Data is not UTF-8 encoded"},
  };
  for (const auto& row : rows) {
    platform.secrets->failure = row.error;
    EXPECT_EQ(rt::block_on(load_refresh_token()).error(), row.load);
    EXPECT_EQ(rt::block_on(is_authenticated()).error(), row.load);
    EXPECT_EQ(rt::block_on(save_refresh_token("t")).error(), row.save);
    EXPECT_EQ(rt::block_on(delete_refresh_token()).error(), row.remove);
  }
}

TEST(TokenStore, DeviceIdIsTrimmedOfUnicodeSpace) {
  FakeAuthPlatform platform;
  struct Row {
    std::string raw;
    std::string id;
  };
  // Leading and trailing space of any Unicode kind is trimmed, including line ends and the
  // multi-byte sequences here, while inner space stays.
  for (const Row& row : std::vector<Row>{{"abc\n", "abc"},
                                         {"  \t abc def \r\n", "abc def"},
                                         {"\xC2\xA0"
                                          "abc\xE3\x80\x80",
                                          "abc"},
                                         {"abc", "abc"}}) {
    platform.machine_id->value = row.raw;
    EXPECT_EQ(read_device_id().value(), row.id) << row.raw;
  }
  // A failure to read the machine id passes its text through unchanged.
  platform.machine_id->value =
      std::unexpected(std::string("/etc/machine-id: No such file or directory"));
  EXPECT_EQ(read_device_id().error(), "/etc/machine-id: No such file or directory");
}

}  // namespace
}  // namespace quillora
