/*
 * Tests the readers that turn server JSON bodies into records. Each reader takes the whole body
 * and accepts only one top-level object with nothing after it. It looks up its keys at the top
 * level only, so a nested key of the same name is ignored. If a key it reads is repeated or has
 * the wrong type, it refuses the body and returns no value.
 */
#include "wire/response_readers.hpp"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(ResponseReaders, TokenResponseTable) {
  struct Row {
    std::string body;
    std::optional<std::string> token;
  };
  const std::vector<Row> rows{
      {R"({"accessToken":"a"})", "a"},
      {" \t\r\n{\"accessToken\":\"a\"}\n ", "a"},
      {R"({"other":{"accessToken":"nested"},"accessToken":"a","x":[1,{"y":null}]})", "a"},
      {R"({"accessToken":"a\u00e9\n"})", "a\xC3\xA9\n"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"{}", std::nullopt},
      {R"({"accesstoken":"a"})", std::nullopt},
      {R"({"accessToken":"a","accessToken":"b"})", std::nullopt},
      {R"({"accessToken":1})", std::nullopt},
      {R"({"accessToken":null})", std::nullopt},
      {R"({"accessToken":["a"]})", std::nullopt},
      {R"({"accessToken":"a"} {})", std::nullopt},
      {R"({"accessToken":"a"}x)", std::nullopt},
      {R"([{"accessToken":"a"}])", std::nullopt},
      {R"("a")", std::nullopt},
      {R"({"accessToken":"a")", std::nullopt},
      {"\xEF\xBB\xBF{\"accessToken\":\"a\"}", std::nullopt},
      {"\f{\"accessToken\":\"a\"}", std::nullopt},
      {"{\"accessToken\":\"\xFF\"}", std::nullopt},
  };
  for (const auto& row : rows) {
    const auto parsed = read_token_response(row.body);
    // Asserting presence first keeps *row.token from being read when no token was expected.
    ASSERT_EQ(parsed.has_value(), row.token.has_value()) << row.body;
    if (parsed) {
      EXPECT_EQ(parsed->accessToken, *row.token) << row.body;
    }
  }
}

// A key the record does not read may hold any type: a numeric accessToken does not stop the
// exchange-code reader.
TEST(ResponseReaders, EachRecordReadsItsOwnKey) {
  EXPECT_EQ(read_authorize_response(R"({"authUrl":"https://x"})")->authUrl, "https://x");
  EXPECT_FALSE(read_authorize_response(R"({"accessToken":"a"})"));
  EXPECT_EQ(read_exchange_code_response(R"({"refreshToken":"r","accessToken":1})")->refreshToken,
            "r");
  EXPECT_FALSE(read_exchange_code_response(R"({"refreshToken":false})"));
}

// readable and office vary separately. An absent or null detectedOffice reads as no office. An
// office that lacks name, repeats or mistypes a field, or is not an object makes the whole body
// unreadable.
TEST(ResponseReaders, ActivityResponseTable) {
  struct Row {
    std::string body;
    bool readable;
    std::optional<DetectedOffice> office;
  };
  const DetectedOffice office{"u-1", "HQ"};
  const std::vector<Row> rows{
      {"{}", true, std::nullopt},
      {R"({"detectedOffice":null})", true, std::nullopt},
      {R"({"detectedOffice":{"uuid":"u-1","name":"HQ"}})", true, office},
      {R"({"detectedOffice":{"name":"HQ","extra":{"uuid":"x"},"uuid":"u-1"},"x":1})", true, office},
      {R"({"detectedOffice":{"uuid":"u-1"}})", false, std::nullopt},
      {R"({"detectedOffice":{"uuid":"u-1","name":"HQ","name":"B"}})", false, std::nullopt},
      {R"({"detectedOffice":{"uuid":1,"name":"HQ"}})", false, std::nullopt},
      {R"({"detectedOffice":"HQ"})", false, std::nullopt},
      {R"({"detectedOffice":null,"detectedOffice":null})", false, std::nullopt},
      {"", false, std::nullopt},
      {"{} []", false, std::nullopt},
  };
  for (const auto& row : rows) {
    const auto parsed = read_activity_response(row.body);
    ASSERT_EQ(parsed.has_value(), row.readable) << row.body;
    if (parsed) {
      EXPECT_EQ(parsed->detectedOffice, row.office) << row.body;
    }
  }
}

// exp must be a JSON integer that fits int64_t. 9223372036854775807 is INT64_MAX and one more is
// refused, and 1.0 and 1e3 are refused even though their values are whole.
TEST(ResponseReaders, ExpClaimTable) {
  struct Row {
    std::string payload;
    std::optional<std::int64_t> exp;
  };
  const std::vector<Row> rows{
      {R"({"exp":1700000000,"sub":"x"})", 1700000000},
      // Integers of other keys, before and after, leave it alone.
      {R"({"iat":5,"exp":1700000000,"jti":1,"n":{"exp":2}})", 1700000000},
      {R"({"exp":-5})", -5},
      {R"({"exp":9223372036854775807})", INT64_MAX},
      {R"({"exp":9223372036854775808})", std::nullopt},
      {R"({"exp":1.0})", std::nullopt},
      {R"({"exp":1e3})", std::nullopt},
      {R"({"exp":"1700000000"})", std::nullopt},
      {R"({"exp":1,"exp":2})", std::nullopt},
      {R"({"sub":"x"})", std::nullopt},
      {R"({"exp":1} 1)", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(read_exp_claim(row.payload), row.exp) << row.payload;
}

}  // namespace
}  // namespace quillora
