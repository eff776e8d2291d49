// Address, MAC and subnet texts, and the UTF-8 rules used for names and SSIDs.

#include "sensors/network/text_forms.hpp"

#include <gtest/gtest.h>

#include "unit/sensors/network/builders.hpp"

namespace quillora::testing {
namespace {

// Each row pairs an input with its expected text: IPv4 passes through, and IPv6 is lowercased,
// loses leading zeros and has one zero run collapsed to "::". A "::ffff:" prefix keeps its dotted
// quad, while a bare "::" prefix prints the same four bytes as hex.
TEST(AddressText, Rfc5952Forms) {
  const std::pair<const char*, const char*> rows[] = {
      {"192.168.1.1", "192.168.1.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"fe80:0:0:0:0:0:0:1", "fe80::1"},
      {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of equal runs
      {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},       // the longest run
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a single zero group stays
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"::192.0.2.1", "::c000:201"},
      {"2001:0db8:00ab:0000:0000:0000:0000:0abc", "2001:db8:ab::abc"},
  };
  // The input is streamed on failure so a broken row names itself.
  for (auto [input, expected] : rows) EXPECT_EQ(address_text(ip(input)), expected) << input;
}

// Every byte becomes two lowercase hex digits, leading zero kept, joined by colons.
TEST(MacText, LowercasePairs) {
  EXPECT_EQ(mac_text({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}), "00:1a:2b:3c:4d:5e");
  EXPECT_EQ(mac_text({0xff, 0, 0, 0, 0, 1}), "ff:00:00:00:00:01");
}

TEST(SubnetText, MaskedAndCapped) {
  const std::tuple<std::array<std::uint8_t, 4>, unsigned, const char*> rows[] = {
      {{192, 168, 1, 37}, 24, "192.168.1.0/24"},  {{192, 168, 1, 37}, 0, "0.0.0.0/0"},
      {{192, 168, 1, 37}, 32, "192.168.1.37/32"}, {{192, 168, 1, 37}, 33, "192.168.1.37/32"},
      {{10, 255, 255, 255}, 9, "10.128.0.0/9"},   {{255, 255, 255, 255}, 1, "128.0.0.0/1"},
  };
  for (auto [address, prefix, expected] : rows)
    EXPECT_EQ(subnet_text(address, prefix), expected) << expected;
}

// Each row gives the validity and the repaired text. A NUL byte is valid and stays, so those rows
// build std::string with an explicit length of 3.
TEST(Utf8, ValidationAndRepair) {
  const std::tuple<const char*, std::string, bool, std::string> rows[] = {
      {"ascii", "eth0", true, "eth0"},
      {"two-byte", "Caf\xc3\xa9", true, "Caf\xc3\xa9"},
      {"four-byte", "\xf0\x9f\x93\xb6", true, "\xf0\x9f\x93\xb6"},
      {"latin-1", "Caf\xe9", false, "Caf\xef\xbf\xbd"},
      {"overlong", "\xc0\xaf", false, "\xef\xbf\xbd\xef\xbf\xbd"},
      {"surrogate", "\xed\xa0\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false,
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"cut short", "ab\xe2\x82", false, "ab\xef\xbf\xbd\xef\xbf\xbd"},
      {"NUL bytes", std::string("a\0b", 3), true, std::string("a\0b", 3)},
  };
  for (const auto& [name, input, valid, repaired] : rows) {
    EXPECT_EQ(is_valid_utf8(input), valid) << name;
    EXPECT_EQ(repair_utf8(input), repaired) << name;
  }
}

}  // namespace
}  // namespace quillora::testing
