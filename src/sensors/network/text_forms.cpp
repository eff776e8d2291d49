/*
 * Turns raw address bytes and untrusted byte strings into display text: MAC addresses as hex
 * pairs, IPv4 as dotted decimal, IPv6 in compressed form, IPv4 networks as "a.b.c.d/n", and
 * arbitrary bytes as valid UTF-8. IPv6 text is built by splitting the 16 bytes into eight 16-bit
 * groups and collapsing one zero run. repair_utf8 walks its input with utf8_sequence_length,
 * copying each valid sequence whole.
 */
#include "sensors/network/text_forms.hpp"

#include <fmt/format.h>

namespace quillora {

std::string mac_text(const std::array<std::uint8_t, 6>& m) {
  return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", m[0], m[1], m[2], m[3], m[4],
                     m[5]);
}

namespace {

std::string ipv4_text(const std::uint8_t* b) {
  return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
}

bool is_ipv4_mapped(const std::array<std::uint8_t, 16>& b) {
  for (int i = 0; i < 10; ++i)
    if (b[i] != 0) return false;
  return b[10] == 0xff && b[11] == 0xff;
}

std::string ipv6_text(const std::array<std::uint8_t, 16>& b) {
  if (is_ipv4_mapped(b)) return "::ffff:" + ipv4_text(b.data() + 12);
  std::array<unsigned, 8> groups{};
  // Each group is big-endian, so bytes 0x20,0x01 give group 0x2001.
  for (int i = 0; i < 8; ++i) groups[i] = (unsigned{b[2 * i]} << 8) | b[2 * i + 1];
  // The longest run of two or more zero groups, the first of equal runs.
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // Only a strictly longer run replaces the best, so ties keep the first, and a lone zero group
    // stays "0". Example: groups 1,0,0,2,0,0,0,3 give best=4, best_len=3 and the text
    // "1:0:0:2::3".
    if (j - i > best_len && j - i >= 2) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    // After "::" the last character is already ':', so no separator is doubled; all eight groups
    // zero give just "::".
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", groups[i]);
  }
  return out;
}

}  // namespace

std::string address_text(const IpAddress& a) {
  if (a.family == AddressFamily::V4) return ipv4_text(a.bytes.data());
  return ipv6_text(a.bytes);
}

std::string subnet_text(const std::array<std::uint8_t, 4>& address, unsigned prefix_length) {
  const unsigned prefix = prefix_length > 32 ? 32 : prefix_length;
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  const std::uint32_t host = (std::uint32_t{address[0]} << 24) | (std::uint32_t{address[1]} << 16) |
                             (std::uint32_t{address[2]} << 8) | address[3];
  const std::uint32_t net = host & mask;
  return fmt::format("{}.{}.{}.{}/{}", net >> 24, (net >> 16) & 0xff, (net >> 8) & 0xff, net & 0xff,
                     prefix);
}

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  // Leads 0x80 to 0xc1 and above 0xf4 reach the final else and are invalid.
  if (lead < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xbf;  // allowed range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    len = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    len = 3;
    if (lead == 0xe0) lo = 0xa0;  // no overlong forms
    if (lead == 0xed) hi = 0x9f;  // no surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    len = 4;
    if (lead == 0xf0) lo = 0x90;
    if (lead == 0xf4) hi = 0x8f;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end of the input counts as invalid.
  if (s.size() < len) return 0;
  if (byte(1) < lo || byte(1) > hi) return 0;
  for (std::size_t i = 2; i < len; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  return len;
}

}  // namespace

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::size_t n = utf8_sequence_length(bytes);
    if (n == 0) {
      // Only one byte is dropped per replacement, so scanning resumes at the next byte. Example:
      // "a\xe2\x82" becomes "a" and two U+FFFD.
      out += "\xef\xbf\xbd";
      bytes.remove_prefix(1);
    } else {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    }
  }
  return out;
}

}  // namespace quillora
