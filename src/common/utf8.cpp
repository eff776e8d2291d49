/*
 * Decodes UTF-8 one sequence at a time with decode_one, and each public function walks its input
 * by the length that call returns. Validation stops at the first bad sequence, lossy conversion
 * writes U+FFFD for each bad subpart, UTF-16 length counts two units for code points from U+10000,
 * and trimming drops white space from both ends.
 */
#include "common/utf8.hpp"

#include <cstdint>

namespace quillora {

namespace {

struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 1;  // bytes consumed; for an invalid sequence, its maximal subpart
  bool valid = false;
};

// One code point at the start of `s` (s not empty), by the table of well-formed sequences.
Decoded decode_one(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need = 0;
  char32_t cp = 0;
  // lo and hi narrow only the first continuation byte: E0 and F0 raise the floor against overlong
  // forms, ED lowers the ceiling against surrogates and F4 against code points above U+10FFFF; the
  // loop resets them to 80..BF after that byte.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes, C0, C1 and F5 to FF cannot start a sequence, so each is a one-byte
    // invalid subpart.
    return {0, 1, false};
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    // The length returned counts only the lead and the continuation bytes accepted so far, so the
    // offending byte starts the next decode: E2 82 followed by 'A' gives length 2, then 'A'
    // decodes on its own.
    if (i >= s.size()) return {0, i, false};
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < lo || b > hi) return {0, i, false};
    lo = 0x80, hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, i, true};
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto d = decode_one(bytes);
    if (!d.valid) return false;
    bytes.remove_prefix(d.length);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto d = decode_one(bytes);
    if (d.valid)
      out.append(bytes.substr(0, d.length));
    else
      out.append("\xEF\xBF\xBD");
    bytes.remove_prefix(d.length);
  }
  return out;
}

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  while (!utf8.empty()) {
    const auto d = decode_one(utf8);
    // A code point from U+10000 up needs a surrogate pair, so it counts as two units.
    units += d.valid && d.code_point >= 0x10000 ? 2 : 1;
    utf8.remove_prefix(d.length);
  }
  return units;
}

std::string_view trim_unicode_space(std::string_view text) {
  while (!text.empty()) {
    const auto d = decode_one(text);
    if (!d.valid || !is_unicode_space(d.code_point)) break;
    text.remove_prefix(d.length);
  }
  // Trailing: step back over continuation bytes to the start of the last sequence.
  while (!text.empty()) {
    // Steps back over at most three continuation bytes; the check below requires the decoded
    // sequence to end exactly at the text's end, so a broken tail stops the trimming.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    const auto d = decode_one(text.substr(start));
    if (!d.valid || d.length != text.size() - start || !is_unicode_space(d.code_point)) break;
    text.remove_suffix(d.length);
  }
  return text;
}

}  // namespace quillora
