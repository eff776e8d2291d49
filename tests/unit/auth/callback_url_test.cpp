/*
 * Table test for parse_auth_callback, whose result has two layers. An outer error carries refused
 * URLs and auth failures. An empty inner optional marks a URL that is valid but not the auth
 * callback. Otherwise the inner value is the code. The rows cover query parsing, matching of
 * scheme, host and path, and input the URL parser rejects.
 */
#include "auth/callback_url.hpp"

#include <gtest/gtest.h>

namespace quillora {
namespace {

struct Row {
  std::string url;
  // Code: the inner value must equal expected. Ignored: no error and an empty inner optional.
  // Error: an exact message. ErrorPrefix: a message that starts with expected and adds detail from
  // the parser.
  enum { Code, Ignored, Error, ErrorPrefix } outcome;
  std::string expected;
};

TEST(CallbackUrl, Table) {
  // In the query, an error beats a code, and the first error_description replaces the error text.
  // A description without an error still counts as a missing code. For repeated keys the first
  // value wins, a key without "=" gives an empty value, and a fragment is never read as the query.
  const std::string base = "quillora-desktop://auth/callback";
  // Decoding: "+" becomes a space, broken escapes stay as written, and invalid UTF-8 becomes
  // replacement characters. The scheme ignores case, but the host and an escaped path letter do
  // not. Dot segments are resolved, while a trailing slash fails the match. Port and user info are
  // ignored, and surrounding whitespace plus tabs and newlines inside are dropped.
  const std::vector<Row> rows{
      {base + "?code=abc", Row::Code, "abc"},
      {base + "?error=access_denied", Row::Error, "Auth failed: access_denied"},
      {base + "?error=access_denied&error_description=User%20cancelled", Row::Error,
       "Auth failed: User cancelled"},
      {base + "?error_description=first&error=e&error_description=second", Row::Error,
       "Auth failed: first"},
      {base + "?code=abc&error=denied", Row::Error, "Auth failed: denied"},
      {base + "?error_description=oops", Row::Error,
       "Missing 'code' parameter in auth callback URL"},
      {base, Row::Error, "Missing 'code' parameter in auth callback URL"},
      {base + "?", Row::Error, "Missing 'code' parameter in auth callback URL"},
      {base + "#code=abc", Row::Error, "Missing 'code' parameter in auth callback URL"},
      {base + "?code=first&code=second", Row::Code, "first"},
      {base + "?code=", Row::Code, ""},
      {base + "?code", Row::Code, ""},
      {base + "?&&code=x&", Row::Code, "x"},
      {base + "?code=a%2Bb+c%26d", Row::Code, "a+b c&d"},
      {base + "?code=%zz%4", Row::Code, "%zz%4"},
      {base + "?code=%FF%C3", Row::Code, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {base + "?code=caf%C3%A9", Row::Code, "caf\xC3\xA9"},
      {base + "?error=a+b", Row::Error, "Auth failed: a b"},
      {"QUILLORA-DESKTOP://auth/callback?code=up", Row::Code, "up"},
      {"quillora-desktop://auth:4000/callback?code=port", Row::Code, "port"},
      {"quillora-desktop://user@auth/callback?code=u", Row::Code, "u"},
      {" \tquillora-desktop://auth/call\nback?code=trimmed \r\n", Row::Code, "trimmed"},
      {base + "?code=with space", Row::Code, "with space"},
      {"quillora-desktop://AUTH/callback?code=abc", Row::Ignored, ""},
      {"quillora-desktop://auth/%63allback?code=abc", Row::Ignored, ""},
      {"quillora-desktop://auth/x/../callback?code=dots", Row::Code, "dots"},
      {"quillora-desktop://other/callback?code=abc", Row::Ignored, ""},
      {"quillora-desktop://auth/callback/?code=abc", Row::Ignored, ""},
      {"quillora-desktop://auth/other?code=abc", Row::Ignored, ""},
      {"quillora-desktop://auth?code=abc", Row::Ignored, ""},
      {"https://auth/callback?code=abc", Row::Ignored, ""},
      {"quillora-desktopx://auth/callback?code=abc", Row::Ignored, ""},
      {"not a url", Row::ErrorPrefix, "Invalid deep-link URL: "},
      {"", Row::ErrorPrefix, "Invalid deep-link URL: "},
      // Read as a browser reads it: a NUL in the query is percent-encoded, not refused.
      {std::string("quillora-desktop://auth/callback?code=a\0b", 42), Row::Code,
       std::string("a\0b", 3)},
      // A non-special scheme's host is opaque: escapes stay and an empty host is not "auth".
      {"quillora-desktop://au%74h/callback?code=x", Row::Ignored, ""},
      {"quillora-desktop:auth/callback?code=x", Row::Ignored, ""},
      {"quillora-desktop:///auth/callback?code=x", Row::Ignored, ""},
      {"quillora-desktop:/auth/callback?code=x", Row::Ignored, ""},
      {"quillora-desktop://auth/callback/..?code=x", Row::Ignored, ""},
      {"quillora-desktop://auth/./callback?code=x", Row::Code, "x"},
      {"quillora-desktop://auth/callback?code=abc%", Row::Code, "abc%"},
      {base + "?error=quota&error_description=quota+at+100%", Row::Error,
       "Auth failed: quota at 100%"},
      {base + "?code=a\x7F%7Fb", Row::Code,
       "a\x7F\x7F"
       "b"},
      {base + "?code=caf\xC3\xA9", Row::Code, "caf\xC3\xA9"},
      {"quillora-desktop://auth/callback?code=x#frag?error=e", Row::Code, "x"},
      {"quillora-desktop://a b/callback?code=x", Row::ErrorPrefix, "Invalid deep-link URL: "},
      {"quillora-desktop://[::1/callback?code=x", Row::ErrorPrefix, "Invalid deep-link URL: "},
  };
  for (const auto& row : rows) {
    const auto result = parse_auth_callback(row.url);
    switch (row.outcome) {
      case Row::Code:
        // The message streams error() only when the assertion fails, that is, when there is no
        // value to read instead.
        ASSERT_TRUE(result.has_value()) << row.url << ": " << result.error();
        ASSERT_TRUE(result->has_value()) << row.url;
        EXPECT_EQ(**result, row.expected) << row.url;
        break;
      case Row::Ignored:
        ASSERT_TRUE(result.has_value()) << row.url << ": " << result.error();
        EXPECT_FALSE(result->has_value()) << row.url;
        break;
      case Row::Error:
        ASSERT_FALSE(result.has_value()) << row.url;
        EXPECT_EQ(result.error(), row.expected) << row.url;
        break;
      case Row::ErrorPrefix:
        ASSERT_FALSE(result.has_value()) << row.url;
        EXPECT_TRUE(result.error().starts_with(row.expected)) << row.url << ": " << result.error();
        // The prefix alone is not enough: the message must carry the parser's detail after it.
        EXPECT_GT(result.error().size(), row.expected.size()) << row.url;
        break;
    }
  }
}

}  // namespace
}  // namespace quillora
