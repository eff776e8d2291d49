// Percent-encoding and -decoding, with the URL standard's encode sets.

#include <string>
#include <string_view>

#include "common/url.hpp"
#include "common/url_detail.hpp"

namespace quillora {

namespace url_detail {

namespace {

bool in_set(EncodeSet set, unsigned char c) {
  if (c < 0x20 || c > 0x7E) return true;
  const auto any = [c](std::string_view chars) { return chars.find(char(c)) != chars.npos; };
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return any(" \"<>`");
    case EncodeSet::Query:
      return any(" \"#<>");
    case EncodeSet::SpecialQuery:
      return any(" \"#<>'");
    case EncodeSet::Path:
      return any(" \"#<>?`{}");
    case EncodeSet::Userinfo:
      return any(" \"#<>?^`{}/:;=@[\\]|");
  }
  return false;
}

}  // namespace

void percent_encode(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  if (!in_set(set, c)) {
    out += char(c);
    return;
  }
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  for (char c : text) percent_encode(out, static_cast<unsigned char>(c), set);
  return out;
}

}  // namespace url_detail

std::string percent_decode(std::string_view text) {
  using url_detail::hex_value;
  using url_detail::is_hex;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += char(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace quillora
