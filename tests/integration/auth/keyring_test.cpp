// The token store on the real Secret Service: gnome-keyring on the private session bus of
// scripts/with-session. The Unreachable cases run in their own processes (see CMakeLists.txt).

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "auth/token_store.hpp"
#include "platform/machine_id.hpp"
#include "platform/secret_store.hpp"
#include "support/run_command.hpp"

namespace quillora {
namespace {

using quillora::testing::run;

// The number of items with the token's attributes, whoever wrote them.
int stored_items() {
  // Lists every item that carries the token's two attributes. Standard error is merged into the
  // text, so a failing command yields text with no "label = " in it and counts as zero items.
  const std::string listing =
      run("secret-tool search --all service quillora-vumo username refresh-token 2>&1");
  int n = 0;
  // Counts each occurrence of "label = ", one per listed item. Searching again from at + 1 steps
  // past the match just found, so no match is counted twice.
  for (std::size_t at = listing.find("label = "); at != std::string::npos;
       at = listing.find("label = ", at + 1))
    ++n;
  return n;
}

class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips without a session bus, and also whenever QL_SECRETS_EXPECT is set: those runs belong
    // to LockedKeyring and Unreachable, which need a locked keyring or an unreachable store.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || std::getenv("QL_SECRETS_EXPECT"))
      GTEST_SKIP() << "needs the private session of scripts/with-session";
    // Puts the real secret store and the real machine-id source in place before any token function
    // is called.
    install_auth_platform({platform::make_secret_store(), platform::make_machine_id_source()});
    // Removes any token left by an earlier test or run, so every test starts from an empty store.
    ASSERT_TRUE(delete_refresh_token().has_value());
  }
};

TEST_F(Keyring, SaveLoadOverwriteDelete) {
  EXPECT_EQ(load_refresh_token().value(), std::nullopt);
  EXPECT_EQ(is_authenticated().value(), false);
  ASSERT_TRUE(save_refresh_token("first-token").has_value());
  EXPECT_EQ(load_refresh_token().value(), "first-token");
  // The second token contains bytes above 0x7F, which checks that such bytes survive the round
  // trip unchanged.
  ASSERT_TRUE(save_refresh_token("second-t\xC3\xB6ken").has_value());
  EXPECT_EQ(load_refresh_token().value(), "second-t\xC3\xB6ken");
  // Counts the items through secret-tool rather than through the store's own API. This proves the
  // overwrite replaced the item instead of adding a second one.
  EXPECT_EQ(stored_items(), 1) << "saving twice keeps one item";
  EXPECT_EQ(is_authenticated().value(), true);
  ASSERT_TRUE(delete_refresh_token().has_value());
  EXPECT_EQ(load_refresh_token().value(), std::nullopt);
  EXPECT_EQ(stored_items(), 0);
  // Deleting when nothing is stored must still report success; SetUp relies on the same behaviour.
  EXPECT_TRUE(delete_refresh_token().has_value()) << "deleting nothing succeeds";
}

TEST_F(Keyring, LengthLimit) {
  // 1280 characters is the most that fits. The error below measures the password as UTF-16, and
  // 1280 × 2 = 2560 is exactly the limit, while 1281 characters give 2562.
  const std::string fits(1280, 'k');
  ASSERT_TRUE(save_refresh_token(fits).has_value());
  EXPECT_EQ(load_refresh_token().value(), fits);
  auto refused = save_refresh_token(std::string(1281, 'k'));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "Failed to save refresh token: Attribute 'password encoded as UTF-16' is longer than "
            "platform limit of 2560 chars");
  // The refused save must leave the earlier 1280-character token intact.
  EXPECT_EQ(load_refresh_token().value(), fits) << "nothing was written";
}

TEST_F(Keyring, SecretsWrittenByAnotherProgram) {
  // secret-tool stores an item under the same attributes, playing the part of another program. The
  // store reads whatever item carries those attributes, whatever its label.
  ASSERT_EQ(std::system("printf 'from-tool' | secret-tool store --label=other service "
                        "quillora-vumo username refresh-token"),
            0);
  EXPECT_EQ(load_refresh_token().value(), "from-tool");
  // printf turns the octal escapes into bytes that are not valid UTF-8, so the load must fail with
  // the decoding error rather than return text.
  ASSERT_EQ(std::system("printf '\\377\\376A' | secret-tool store --label=other service "
                        "quillora-vumo username refresh-token"),
            0);
  EXPECT_EQ(load_refresh_token().error(),
            "Failed to load refresh token: Data is not UTF-8 encoded");
  // is_authenticated only checks that an item exists, so the undecodable secret still counts as
  // stored.
  EXPECT_EQ(is_authenticated().value(), true) << "whether a token is stored reads no secret";
  EXPECT_TRUE(delete_refresh_token().has_value());
}

// Counts GLib criticals (libsecret's misuse reports) while it lives.
class CriticalCounter {
 public:
  // g_log_set_default_handler returns the handler it replaces. The destructor puts that handler
  // back so later tests log as before.
  CriticalCounter() { previous_ = g_log_set_default_handler(count, &count_); }
  ~CriticalCounter() { g_log_set_default_handler(previous_, nullptr); }
  int count() const { return count_.load(); }

 private:
  static void count(const gchar* domain, GLogLevelFlags level, const gchar* text, gpointer n) {
    // The counter is atomic because the handler runs on whichever thread logs, including the
    // deleting threads below.
    if (level & G_LOG_LEVEL_CRITICAL) ++*static_cast<std::atomic<int>*>(n);
    // Forwards every message to GLib's default handler, so it is still printed.
    g_log_default_handler(domain, level, text, nullptr);
  }
  std::atomic<int> count_{0};
  GLogFunc previous_ = nullptr;
};

// Sign-outs from two places at once (a page and the tray, a double click) each find the
// token gone or remove it; none fails, and libsecret is never driven into its own race.
TEST_F(Keyring, ConcurrentDeletesAllSucceed) {
  CriticalCounter criticals;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(save_refresh_token("token-" + std::to_string(round)).has_value());
    // The latch releases the three threads only once all of them have arrived, so the deletes
    // start as close together as possible.
    std::latch go(3);
    // Sized before the threads start, so the reference each lambda captures stays valid.
    std::vector<std::expected<void, std::string>> results(3);
    std::vector<std::thread> threads;
    for (auto& result : results)
      threads.emplace_back([&go, &result] {
        go.arrive_and_wait();
        result = delete_refresh_token();
      });
    for (auto& t : threads) t.join();
    for (const auto& result : results) EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
    // Each round saves a fresh token first, so every round deletes an existing item under
    // contention.
    EXPECT_EQ(load_refresh_token().value(), std::nullopt);
  }
  // A single GLib critical during the 30 rounds fails the test.
  EXPECT_EQ(criticals.count(), 0);
}

// Run with QL_SECRETS_EXPECT=locked in a session of its own: the login collection is locked
// through the Secret Service and this bus starts no unlock prompter.
TEST(LockedKeyring, ALockedTokenCountsAsStoredAndIsNotPromptedForAgain) {
  const char* expect = std::getenv("QL_SECRETS_EXPECT");
  if (!expect || std::string(expect) != "locked")
    GTEST_SKIP() << "runs as its own test with QL_SECRETS_EXPECT=locked";
  install_auth_platform({platform::make_secret_store(), platform::make_machine_id_source()});
  ASSERT_TRUE(save_refresh_token("locked-token").has_value());
  // The token is saved first and the login collection locked afterwards. The comparison checks the
  // reply text of the lock call.
  ASSERT_EQ(quillora::testing::lock_login_collection(), "(<true>,)\n");

  // is_authenticated reads no secret, so a locked item still counts as signed in.
  EXPECT_EQ(is_authenticated().value(), true);
  auto first = read_refresh_token();
  ASSERT_FALSE(first.has_value()) << "the secret of a locked item was read";
  // No prompter can start on this bus: the keyring answers as if the prompt was dismissed.
  EXPECT_EQ(first.error().text,
            "Failed to load refresh token: Platform secure storage failure: the keyring's unlock "
            "prompt was dismissed");
  EXPECT_TRUE(first.error().locked);
  // The second read reports the keyring as locked instead of the prompt as dismissed, showing that
  // no second prompt was attempted. Both errors carry the locked flag.
  auto again = read_refresh_token();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text,
            "Failed to load refresh token: Platform secure storage failure: the keyring is locked");
  EXPECT_TRUE(again.error().locked);
}

TEST(MachineId, FirstReadableFileTrimmed) {
  install_auth_platform(
      {platform::make_secret_store(),
       platform::make_machine_id_source({"/nonexistent/machine-id", "/etc/machine-id"})});
  // The read runs before the skip check. The missing first path must be passed over in favour of
  // the next one.
  auto id = read_device_id();
  if (!std::ifstream("/etc/machine-id")) GTEST_SKIP() << "no /etc/machine-id here";
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_FALSE(id->empty());
  // The id is trimmed: no spaces, newlines or tabs remain.
  EXPECT_EQ(id->find_first_of(" \n\t"), std::string::npos);

  // With only a missing path, the error names that path followed by the system's reason.
  install_auth_platform({platform::make_secret_store(),
                         platform::make_machine_id_source({"/nonexistent/machine-id"})});
  EXPECT_EQ(read_device_id().error(), "/nonexistent/machine-id: No such file or directory");
}

// Run with QL_SECRETS_EXPECT=no-service (a bus without a Secret Service) or no-bus.
TEST(Unreachable, StoreTextsNameTheMissingAccess) {
  const char* expect = std::getenv("QL_SECRETS_EXPECT");
  if (!expect) GTEST_SKIP() << "runs as its own test with QL_SECRETS_EXPECT set";
  install_auth_platform({platform::make_secret_store(), platform::make_machine_id_source()});
  // The expected detail depends on the run: without a bus the connection fails, while a bus
  // without the service fails the name lookup.
  const std::string detail =
      std::string(expect) == "no-bus"
          ? "Could not connect: No such file or directory"
          : "The name org.freedesktop.secrets was not provided by any .service files";
  const std::string access = "Couldn't access platform secure storage: ";
  auto load = load_refresh_token();
  ASSERT_FALSE(load.has_value());
  // All three operations put their own action in front of the same access failure.
  EXPECT_EQ(load.error(), "Failed to load refresh token: " + access + detail);
  EXPECT_EQ(save_refresh_token("t").error(), "Failed to save refresh token: " + access + detail);
  EXPECT_EQ(delete_refresh_token().error(), "Failed to delete refresh token: " + access + detail);
}

}  // namespace
}  // namespace quillora
