/*
 * Exercises command dispatch through invoke_handler against a fake app whose caches, sign-in and
 * activity state start empty. The call helper turns the callback-style Responder into a blocking
 * answer with a future, keeping the ok flag and the JSON text. It separates names that no handler
 * matched from handled commands that answered with an error. The tests compare answers as exact
 * JSON strings, covering initial answers, exact name matching, argument errors and cached values.
 */
#include <gtest/gtest.h>

#include <future>

#include "activity/activity_log.hpp"
#include "activity/detected_office.hpp"
#include "app/commands.hpp"
#include "auth/pkce.hpp"
#include "sensors/monitor/monitor_cache.hpp"
#include "sensors/network/network_cache.hpp"
#include "support/fake_app.hpp"

namespace quillora {
namespace {

// The ok flag and the JSON text of one command answer.
struct Answer {
  bool ok = false;
  std::string json;
};

class CommandsTest : public ::testing::Test {
 protected:
  // Registers every state the tested commands read. Since none holds a result yet, the caches
  // answer "Not initialized".
  CommandsTest() {
    app.handle.manage(std::make_shared<MonitorCache>());
    app.handle.manage(std::make_shared<NetworkCache>());
    app.handle.manage(std::make_shared<PkceState>());
    app.handle.manage(std::make_shared<ActivityLog>());
    app.handle.manage(std::make_shared<DetectedOfficeState>());
  }

  // Invokes synchronously answered commands; nullopt when the name was not recognised.
  std::optional<Answer> call(const std::string& command, Json args = Json::object()) {
    // Held by shared pointer so the responder keeps the promise alive even if it answers after
    // call has given up waiting.
    auto promise = std::make_shared<std::promise<Answer>>();
    Invocation invocation{command, std::move(args),
                          Responder([promise](bool ok, std::string json) {
                            promise->set_value(Answer{ok, std::move(json)});
                          }),
                          app.handle};
    // invoke_handler returns false for a name no handler matched; that case is reported as nullopt
    // rather than as an error answer.
    if (!invoke_handler(invocation)) return std::nullopt;
    auto future = promise->get_future();
    // A 5 s bound turns a missing answer into a failed comparison instead of a hung test.
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return Answer{false, "<no answer>"};
    return future.get();
  }

  testing::FakeApp app;
};

// Each synchronous command answers from empty state: the caches fail with "Not initialized", while
// the log and office answer an empty list and null.
TEST_F(CommandsTest, InitialAnswersOfTheSynchronousCommands) {
  struct Row {
    const char* command;
    bool ok;
    const char* json;
  } rows[] = {
      {"get_monitor_info", false, "\"Not initialized\""},
      {"get_network_info", false, "\"Not initialized\""},
      {"get_activity_log", true, "[]"},
      {"get_detected_office", true, "null"},
  };
  for (const auto& row : rows) {
    auto answer = call(row.command);
    ASSERT_TRUE(answer) << row.command;
    EXPECT_EQ(answer->ok, row.ok) << row.command;
    EXPECT_EQ(answer->json, row.json) << row.command;
  }
}

// A trailing space, a case change, a missing or extra letter and the empty name are all
// unrecognized.
TEST_F(CommandsTest, NamesMustMatchExactly) {
  for (const char* name : {"get_network_infos", "Get_network_info", "get_network_inf", "", "logout ",
                           "plugin:event|listen", "is_Authenticated"}) {
    EXPECT_FALSE(call(name)) << name;
  }
}

// A missing key, an integer and null are each rejected, with error texts that name the command,
// the key and the type received.
TEST_F(CommandsTest, StartOauthChecksItsProviderArgument) {
  struct Row {
    Json args;
    const char* error;
  } rows[] = {
      {Json::object(), "\"command start_oauth missing required key provider\""},
      {Json{{"provider", 7}},
       "\"invalid args `provider` for command `start_oauth`: invalid type: integer `7`, expected a string\""},
      {Json{{"provider", nullptr}},
       "\"invalid args `provider` for command `start_oauth`: invalid type: null, expected a string\""},
  };
  for (const auto& row : rows) {
    auto answer = call("start_oauth", row.args);
    ASSERT_TRUE(answer) << row.args.dump();
    EXPECT_FALSE(answer->ok) << row.args.dump();
    EXPECT_EQ(answer->json, row.error) << row.args.dump();
  }
}

// Values are written under the cache's own mutex. A stored state is answered as its serialized
// JSON, and a stored error string as a failed answer holding that string.
TEST_F(CommandsTest, CachedValuesAreAnsweredAsWritten) {
  {
    auto cache = app.handle.state<NetworkCache>();
    std::lock_guard lock(cache->mutex);
    cache->result = NetworkState{};
  }
  auto answer = call("get_network_info");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->json, R"({"connected":false,"connections":[],"wifiIdentityDenied":false,"error":null})");

  {
    auto cache = app.handle.state<MonitorCache>();
    std::lock_guard lock(cache->mutex);
    cache->result = std::unexpected(std::string("enumeration failed"));
  }
  answer = call("get_monitor_info");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->json, "\"enumeration failed\"");
}

}  // namespace
}  // namespace quillora
