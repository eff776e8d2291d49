// The page bridge's message reader: an oversized message is refused by its size alone, without
// being read through, and still answered when its id comes first.

#include "shell/bridge_message.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <string>

namespace quillora::shell {
namespace {

// A message of exactly `bytes` bytes whose bulk is a string or a number inside the arguments.
std::string message_of(std::size_t bytes, bool number, bool id_first = true) {
  const std::string id = R"("id":7)";
  const std::string head = std::string("{") + (id_first ? id + "," : "") +
                           R"("cmd":"echo","args":{)" + (number ? R"("n":1)" : R"("s":")");
  const std::string tail = std::string(number ? "}" : "\"}") + (id_first ? "" : "," + id) + "}";
  std::string text;
  text.reserve(bytes);
  text += head;
  text.append(bytes - head.size() - tail.size(), number ? '1' : 'a');
  text += tail;
  return text;
}

std::chrono::nanoseconds thread_cpu_time() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

TEST(BridgeMessage, OversizedMessagesAreRefusedByTheirSizeWithoutBeingRead) {
  constexpr std::size_t kCap = kMaxBridgeMessageBytes;
  const std::string too_large = "invalid bridge message: too large (" + std::to_string(kCap + 1) +
                                " bytes, at most " + std::to_string(kCap) + ")";
  struct Row {
    const char* name;
    bool number;
    bool id_first;
    std::optional<std::uint64_t> id;
  } rows[] = {
      {"a string", false, true, 7},
      {"a number", true, true, 7},
      // Only the start of an oversized message is read: an id behind the bulk is not seen.
      {"a string, the id last", false, false, std::nullopt},
      {"a number, the id last", true, false, std::nullopt},
  };
  for (const auto& row : rows) {
    // At the cap the message is read through: the string is a call, the number (too large for
    // a double) is not JSON.
    auto at_cap = parse_bridge_message(message_of(kCap, row.number, row.id_first));
    if (row.number) {
      ASSERT_FALSE(at_cap.has_value()) << row.name;
      EXPECT_EQ(at_cap.error().message, "invalid bridge message: not JSON") << row.name;
      EXPECT_EQ(at_cap.error().id, row.id) << row.name;
    } else {
      ASSERT_TRUE(at_cap.has_value()) << row.name << ": " << at_cap.error().message;
      EXPECT_EQ(at_cap->id, 7u) << row.name;
    }

    auto over = parse_bridge_message(message_of(kCap + 1, row.number, row.id_first));
    ASSERT_FALSE(over.has_value()) << row.name;
    EXPECT_EQ(over.error().message, too_large) << row.name;
    EXPECT_EQ(over.error().id, row.id) << row.name;

    // Reading 64 times the cap through takes seconds of CPU; refusing it, next to nothing.
    const std::string huge = message_of(64 * kCap, row.number, row.id_first);
    const auto start = thread_cpu_time();
    auto refused = parse_bridge_message(huge);
    const auto spent = thread_cpu_time() - start;
    ASSERT_FALSE(refused.has_value()) << row.name;
    EXPECT_EQ(refused.error().id, row.id) << row.name;
    EXPECT_LT(spent, std::chrono::milliseconds(200)) << row.name;
  }
}

TEST(BridgeMessage, AnIdCutAtTheEndOfTheReadStartIsNotTaken) {
  // With a cap of 16 bytes only 16 are read: the id's digits run past them.
  const std::string cut = R"({"id":1234567890123,"cmd":"echo"})";
  auto refused = parse_bridge_message(cut, 16);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().id, std::nullopt);

  const std::string whole = R"({"id":12,"cmd":"echo","args":{"pad":"xxxxxxxx"}})";
  refused = parse_bridge_message(whole, 16);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().id, 12u);
}

}  // namespace
}  // namespace quillora::shell
