/*
 * Tests the text helpers with fixed tables: UTC timestamp formatting, HTTP status phrases and the
 * success range, and unpadded base64url in both directions. It also covers UTF-8 validation, lossy
 * repair, UTF-16 length and Unicode trimming. Each row pairs an input with its exact expected
 * text.
 */
#include <gtest/gtest.h>

#include "common/base64url.hpp"
#include "common/http_status.hpp"
#include "common/timestamp.hpp"
#include "common/utf8.hpp"

namespace quillora {
namespace {

using namespace std::chrono;

TEST(TimestampText, FractionOnlyWhenNeeded) {
  const UtcTime base = sys_days{year{2024} / 5 / 1} + hours{10} + minutes{20} + seconds{30};
  struct Row {
    nanoseconds extra;
    std::string text;
  };
  // Fraction digits come in groups of three, the fewest that show the value. 120 ms gives .120,
  // 1500 µs needs six digits (.001500), 1 ns needs nine, and a whole second has none.
  for (const Row& row : std::vector<Row>{{0ns, "2024-05-01T10:20:30Z"},
                                         {120ms, "2024-05-01T10:20:30.120Z"},
                                         {1ms, "2024-05-01T10:20:30.001Z"},
                                         {1500us, "2024-05-01T10:20:30.001500Z"},
                                         {1us, "2024-05-01T10:20:30.000001Z"},
                                         {1ns, "2024-05-01T10:20:30.000000001Z"},
                                         {999'999'999ns, "2024-05-01T10:20:30.999999999Z"}}) {
    EXPECT_EQ(timestamp_text(base + row.extra), row.text) << row.extra.count();
  }
  EXPECT_EQ(timestamp_text(UtcTime{}), "1970-01-01T00:00:00Z");
  // A time before the epoch rounds down to the earlier second, and the fraction counts up from it:
  // −500 ms gives 23:59:59.500.
  EXPECT_EQ(timestamp_text(UtcTime{} - 500ms), "1969-12-31T23:59:59.500Z");
  EXPECT_EQ(timestamp_text(sys_days{year{2024} / 2 / 29} + 23h + 59min + 59s),
            "2024-02-29T23:59:59Z");
}

TEST(HttpStatusText, PhrasesAndUnknownCodes) {
  struct Row {
    std::uint16_t code;
    std::string text;
  };
  for (const Row& row : std::vector<Row>{{200, "200 OK"},
                                         {203, "203 Non Authoritative Information"},
                                         {300, "300 Multiple Choices"},
                                         {400, "400 Bad Request"},
                                         {401, "401 Unauthorized"},
                                         {413, "413 Payload Too Large"},
                                         {418, "418 I'm a teapot"},
                                         {422, "422 Unprocessable Entity"},
                                         {500, "500 Internal Server Error"},
                                         {503, "503 Service Unavailable"},
                                         {510, "510 Not Extended"},
                                         {511, "511 Network Authentication Required"},
                                         {103, "103 Early Hints"},
                                         {199, "199 <unknown status code>"},
                                         {299, "299 <unknown status code>"},
                                         {306, "306 <unknown status code>"},
                                         {419, "419 <unknown status code>"},
                                         {509, "509 <unknown status code>"},
                                         {599, "599 <unknown status code>"}}) {
    EXPECT_EQ(http_status_text(row.code), row.text);
  }
  // Success is exactly 200 to 299. 299 succeeds even though its phrase is unknown, while 199 and
  // 300 do not.
  for (std::uint16_t code : {199, 300, 400, 401, 500, 503, 599})
    EXPECT_FALSE(http_status_is_success(code)) << code;
  for (std::uint16_t code : {200, 204, 299}) EXPECT_TRUE(http_status_is_success(code)) << code;
}

// These helpers convert between text and bytes one byte at a time, with no encoding step.
std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}
std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

TEST(Base64Url, Rfc4648VectorsWithoutFill) {
  struct Row {
    std::string plain, encoded;
  };
  // Encoding never adds "=" fill. The last row covers the two characters where base64url differs
  // from base64.
  for (const Row& row : std::vector<Row>{{"", ""},
                                         {"f", "Zg"},
                                         {"fo", "Zm8"},
                                         {"foo", "Zm9v"},
                                         {"foob", "Zm9vYg"},
                                         {"fooba", "Zm9vYmE"},
                                         {"foobar", "Zm9vYmFy"},
                                         {"\xfb\xff\xbf", "-_-_"}}) {
    EXPECT_EQ(base64url_encode(bytes_of(row.plain)), row.encoded);
    auto decoded = base64url_decode(row.encoded);
    ASSERT_TRUE(decoded.has_value()) << row.encoded;
    EXPECT_EQ(text_of(*decoded), row.plain);
  }
  // Refused inputs: any "=" fill; lengths leaving one lone character (1 or 5 characters); nonzero
  // spare bits, as in "Zh" and "Zm9"; and "+", "/", a space or "=" anywhere in the text.
  for (std::string bad : {"Zg==", "Z", "Zm9vY", "Zh", "Zm9", "Zm+v", "Zm/v", "Zm v", "Zm=v"}) {
    EXPECT_FALSE(base64url_decode(bad).has_value()) << bad;
  }
  EXPECT_TRUE(base64url_decode("Zm8").has_value())
      << "the two-byte form of \"Zm9\" with its spare bits zero";
}

TEST(Utf8, LossyDecodingAndLengths) {
  const std::string r = "\xEF\xBF\xBD";
  struct Row {
    std::string in, out;
  };
  // A truncated sequence becomes a single r. The refused sequences further down give one r per
  // byte: three, two and four.
  for (const Row& row : std::vector<Row>{{"abc", "abc"},
                                         {"caf\xC3\xA9", "caf\xC3\xA9"},
                                         {"\xFF", r},
                                         {"\xC3", r},
                                         {"\xE2\x82", r},
                                         {"\xE2\x82"
                                          "a",
                                          r + "a"},
                                         {"\xED\xA0\x80", r + r + r},
                                         {"\xC0\xAF", r + r},
                                         {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                                         {"\xF4\x90\x80\x80", r + r + r + r}}) {
    EXPECT_EQ(utf8_lossy(row.in), row.out) << row.in;
    // Input counts as valid exactly when lossy decoding leaves it unchanged.
    EXPECT_EQ(is_valid_utf8(row.in), row.in == row.out) << row.in;
  }
  // The 1-, 2- and 3-byte characters count one unit each and the 4-byte one counts two: 1 + 1 + 1
  // + 2 = 5.
  EXPECT_EQ(utf16_length("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 5u);
  // Trimming removes Unicode space at both ends but keeps the inner space, and an all-space input
  // becomes empty.
  EXPECT_EQ(trim_unicode_space("\xE2\x80\x83 x y\t\xC2\x85"), "x y");
  EXPECT_EQ(trim_unicode_space("   "), "");
}

}  // namespace
}  // namespace quillora
