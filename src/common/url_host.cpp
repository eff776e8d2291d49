// Host parsing: IPv4 with its number forms, IPv6 with compression and embedded IPv4, opaque
// hosts, and domains (ASCII only: no IDNA).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/url.hpp"
#include "common/url_detail.hpp"
#include "common/utf8.hpp"

namespace quillora::url_detail {

namespace {

using Error = std::unexpected<std::string>;

// The view has an explicit length of 17, so the leading NUL byte is part of the set; a view built
// from the bare literal would stop at that NUL.
bool is_forbidden_host(unsigned char c) {
  return std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17).find(char(c)) != std::string_view::npos;
}

// Bytes above 0x7F pass this check; domain_to_ascii rejects them before calling it.
bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// Always yields at least one part: "a.b." gives "a", "b", "" and two dots in a row give an empty
// part. When no dot is left, dot - start is huge and substr clamps it to the end of the string.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// The IPv4 number parser; a value above 2^32 is kept as 2^32 + 1, which fails every range check.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  // The prefix picks the radix: "0x" or "0X" gives hex, a leading '0' with more characters gives
  // octal, and a lone "0" stays decimal. A bare "0x" leaves nothing to read and yields 0.
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && (s.starts_with("0x") || s.starts_with("0X"))) {
    s.remove_prefix(2), radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1), radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : s) {
    // hex_value is used for every radix; this check first restricts c to the digits valid in that
    // radix.
    const bool ok = radix == 16 ? is_hex(c) : radix == 10 ? is_digit(c) : (c >= '0' && c <= '7');
    if (!ok) return std::nullopt;
    value = value * radix + unsigned(hex_value(c));
    // Holding the value at 2^32 + 1 keeps the next value * 16 + 15 far below 2^64, so no input
    // length can overflow.
    if (value > (1ull << 32)) value = (1ull << 32) + 1;
  }
  return value;
}

// A trailing empty part from a final dot is dropped unless it is the only part. The all-digit test
// comes first, so "09", which is not valid octal, still counts as a number and then fails in
// parse_ipv4, rejecting the whole host.
bool ends_in_a_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Error("IPv4 address with too many parts");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    const auto n = ipv4_number(part);
    if (!n) return Error("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return Error("IPv4 address part out of range");
  // The last number fills every byte the others leave free, so its bound is 2^32 for one part,
  // 2^24 for two and 2^8 for four; the held value 2^32 + 1 fails each of these.
  if (numbers.back() >= (1ull << (8 * (5 - numbers.size()))))
    return Error("IPv4 address out of range");
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((ipv4 >> shift) & 0xFF);
    if (shift) out += '.';
  }
  return out;
}

std::expected<std::string, std::string> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Past the end, at returns kEof, so lookahead one or two characters ahead never reads outside
  // the input.
  const auto at = [&](std::size_t i) { return i < input.size() ? int(input[i]) : kEof; };
  const Error invalid("invalid IPv6 address");
  // A leading ':' must be part of "::". compress records the piece index where the run of zeros
  // goes, and that run stands for at least one piece.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return invalid;
    p += 2, compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return invalid;
    if (at(p) == ':') {
      // Reached only when a ':' starts a piece, that is, after a previous ':' was consumed, which
      // makes this a second "::".
      if (compress) return invalid;
      ++p, compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    // At most four hex digits are read; a fifth is left in place and fails at the check after the
    // piece.
    while (length < 4 && is_hex(at(p)))
      value = value * 16 + unsigned(hex_value(at(p))), ++p, ++length;
    // A '.' turns the piece into an embedded IPv4: the hex digits just read are rewound and parsed
    // again as decimal. The IPv4 part fills two pieces, so it may start at piece 6 at the latest.
    if (at(p) == '.') {
      if (length == 0) return invalid;
      p -= length;
      if (piece > 6) return invalid;
      unsigned seen = 0;
      while (at(p) != kEof) {
        std::optional<unsigned> part;
        if (seen > 0) {
          if (at(p) != '.' || seen >= 4) return invalid;
          ++p;
        }
        if (!is_digit(at(p))) return invalid;
        while (is_digit(at(p))) {
          const unsigned d = unsigned(at(p) - '0');
          // A part that is already 0 cannot take another digit, so "01" is rejected while "0" is
          // accepted.
          if (part == 0u) return invalid;
          part = part ? *part * 10 + d : d;
          if (*part > 255) return invalid;
          ++p;
        }
        address[piece] = std::uint16_t(address[piece] * 0x100 + *part);
        if (++seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return invalid;
      break;
    }
    if (at(p) == ':') {
      // A ':' after a piece must be followed by more input, so a single trailing ':' is invalid.
      if (at(++p) == kEof) return invalid;
    } else if (at(p) != kEof) {
      return invalid;
    }
    address[piece++] = std::uint16_t(value);
  }
  // Pieces written after the compression point are moved to the end of the address. For "1::2" the
  // loop leaves {1,0,2,0,…} with piece 3 and compress 2; one swap moves the 2 to index 7.
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) std::swap(address[piece--], address[*compress + --swaps]);
  } else if (piece != 8) {
    // Without "::", all eight pieces must be given.
    return invalid;
  }
  // Serialized with the first longest run of two or more zero pieces compressed.
  std::size_t best = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    // A zero run is skipped as a whole, and a nonzero piece advances one step. For
    // {1,0,0,2,0,0,3,4} the run at index 4 only ties the one at index 1, so the result is
    // "[1::2:0:0:3:4]".
    i = j == i ? i + 1 : j;
  }
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    // Earlier pieces already wrote a trailing ':', so one more ':' completes "::"; a run at index
    // 0 has none and writes both. A run reaching the end gives "[1::]", and all zeros give "[::]".
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::string hex;
    // Nibbles are prepended from the low end; the empty() test makes a zero piece print "0", and
    // other pieces print without leading zeros.
    for (unsigned v = address[i]; v || hex.empty(); v >>= 4) hex.insert(hex.begin(), kHex[v & 0xF]);
    out += hex;
    if (i != 7) out += ':';
  }
  return out + "]";
}

std::expected<std::string, std::string> parse_opaque_host(std::string_view input) {
  // Opaque hosts are not percent-decoded, and '%' is allowed here, so existing escapes pass
  // through unchanged.
  for (char c : input)
    if (is_forbidden_host(static_cast<unsigned char>(c)))
      return Error("forbidden code point in host");
  return percent_encode(input, EncodeSet::C0Control);
}

// Domain to ASCII without IDNA: for ASCII labels not starting "xn--" it is ASCII lower-casing.
std::expected<std::string, std::string> domain_to_ascii(std::string_view domain) {
  // The check runs before lower-casing, and any non-ASCII byte fails with the kUrlNeedsIdna text.
  for (char c : domain)
    if (static_cast<unsigned char>(c) > 0x7F) return Error(std::string(kUrlNeedsIdna));
  std::string ascii = ascii_lower(domain);
  // The labels are tested after lower-casing, so "XN--" is caught as well.
  for (auto label : split_dots(ascii))
    if (label.starts_with("xn--")) return Error(std::string(kUrlNeedsIdna));
  for (char c : ascii)
    if (is_forbidden_domain(static_cast<unsigned char>(c)))
      return Error("forbidden code point in domain");
  return ascii;
}

}  // namespace

std::expected<std::string, std::string> parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    // "[" alone fails here; "[]" reaches parse_ipv6 with empty input, which has neither pieces nor
    // "::" and fails.
    if (!input.ends_with(']')) return Error("unclosed IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) return parse_opaque_host(input);
  // Lossy decoding turns invalid bytes from the percent-decoding into U+FFFD, which the ASCII
  // check in domain_to_ascii then rejects.
  auto ascii = domain_to_ascii(utf8_lossy(percent_decode(input)));
  if (!ascii) return ascii;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace quillora::url_detail
