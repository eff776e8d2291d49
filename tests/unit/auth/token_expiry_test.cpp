/*
 * Drives access_token_expiry with hand-built tokens whose middle part is a base64url-encoded JSON
 * payload, with now fixed so each row's expected result is exact. Valid rows show that valid_until
 * is the exp claim minus 60 seconds, clamped to SystemTime::max(). A token whose exp is at most 60
 * seconds ahead is Expired. A broken structure, payload or exp value is Undecodable.
 */
#include <gtest/gtest.h>

#include "auth/token_provider.hpp"
#include "common/base64url.hpp"

namespace quillora {
namespace {

using std::chrono::seconds;
using Kind = AccessTokenExpiry::Kind;

std::string fmt_exp(std::int64_t exp) { return "{\"exp\":" + std::to_string(exp) + "}"; }

std::string b64(std::string_view text) {
  return base64url_encode(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(AccessTokenExpiry, Table) {
  const SystemTime now = SystemTime(seconds(1'700'000'000));
  const std::int64_t t = 1'700'000'000;
  struct Row {
    std::string name;
    std::string token;
    Kind kind;
    SystemTime valid_until{};
  };
  // Only the second dot-separated part is read. "h" and "s" are placeholders, and the row without
  // a signature part still decodes.
  const auto jwt = [](std::string payload) { return "h." + b64(payload) + ".s"; };
  const std::vector<Row> rows{
      {"90 s ahead", jwt(fmt_exp(t + 90)), Kind::Valid, now + seconds(30)},
      {"no signature part", "h." + b64(fmt_exp(t + 90)), Kind::Valid, now + seconds(30)},
      {"61 s ahead", jwt(fmt_exp(t + 61)), Kind::Valid, now + seconds(1)},
      {"exactly 60 s ahead", jwt(fmt_exp(t + 60)), Kind::Expired},
      {"30 s ahead", jwt(fmt_exp(t + 30)), Kind::Expired},
      {"negative", jwt(R"({"exp":-1})"), Kind::Expired},
      {"far beyond the clock", jwt(R"({"exp":9223372036854775807})"), Kind::Valid,
       SystemTime::max()},
      {"no full stop", "abcdef", Kind::Undecodable},
      {"exp is a string", jwt(R"({"exp":"1700000090"})"), Kind::Undecodable},
      {"exp is a fraction", jwt(R"({"exp":1700000090.5})"), Kind::Undecodable},
      {"exp missing", jwt(R"({"sub":"x"})"), Kind::Undecodable},
      {"exp twice", jwt(R"({"exp":1700000090,"exp":1700000090})"), Kind::Undecodable},
      {"trailing value", jwt(fmt_exp(t + 90) + " 1"), Kind::Undecodable},
      {"payload not base64url", "h.e30+/.s", Kind::Undecodable},
      {"\"=\" inside the payload", "h.eyJl=eHAiOjF9.s", Kind::Undecodable},
      {"empty payload", "h..s", Kind::Undecodable},
  };
  for (const auto& row : rows) {
    const auto expiry = access_token_expiry(row.token, now);
    EXPECT_EQ(expiry.kind, row.kind) << row.name;
    if (row.kind == Kind::Valid) {
      // valid_until is compared only for Valid rows.
      EXPECT_EQ(expiry.valid_until, row.valid_until) << row.name;
    }
  }
}

TEST(AccessTokenExpiry, TrailingFillIsRemovedBeforeDecoding) {
  const SystemTime now = SystemTime(seconds(1'000));
  // {"exp":2000} is 12 bytes: 16 characters, no fill; {"exp":20000} is 13 and takes "==" in padded
  // form.
  const std::string padded = "h." + b64(R"({"exp":20000})") + "==.s";
  // The strict decoder refuses "=" fill (see the Base64Url tests), so Valid here shows the fill
  // was stripped before decoding. valid_until is 20000 minus 60 seconds.
  EXPECT_EQ(access_token_expiry(padded, now).kind, Kind::Valid);
  EXPECT_EQ(access_token_expiry(padded, now).valid_until, SystemTime(seconds(20'000 - 60)));
}

}  // namespace
}  // namespace quillora
