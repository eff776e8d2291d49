#include "common/url.hpp"

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "common/utf8.hpp"

// The states and steps follow the URL standard's basic URL parser, without a base URL and
// without state override. The input is walked byte by byte: every byte of a non-ASCII code point
// is above 0x7E, so it is never a delimiter and is percent-encoded whole in every set.

namespace quillora {

namespace {

constexpr int kEof = -1;

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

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

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool is_special(std::string_view scheme) {
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" ||
         scheme == "ws" || scheme == "wss";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "ftp") return 21;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

bool is_forbidden_host(unsigned char c) {
  return std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17).find(char(c)) != std::string_view::npos;
}

bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F;
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_single_dot(std::string_view s) { return s == "." || ascii_lower(s) == "%2e"; }

bool is_double_dot(std::string_view s) {
  const std::string l = ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

using Error = std::unexpected<std::string>;

// --- hosts ---------------------------------------------------------------------------------

// The IPv4 number parser; a value above 2^32 is kept as 2^32 + 1, which fails every range check.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && (s.starts_with("0x") || s.starts_with("0X"))) {
    s.remove_prefix(2), radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1), radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : s) {
    const bool ok = radix == 16 ? is_hex(c) : radix == 10 ? is_digit(c) : (c >= '0' && c <= '7');
    if (!ok) return std::nullopt;
    value = value * radix + unsigned(hex_value(c));
    if (value > (1ull << 32)) value = (1ull << 32) + 1;
  }
  return value;
}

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
  const auto at = [&](std::size_t i) { return i < input.size() ? int(input[i]) : kEof; };
  const Error invalid("invalid IPv6 address");
  if (at(p) == ':') {
    if (at(p + 1) != ':') return invalid;
    p += 2, compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return invalid;
    if (at(p) == ':') {
      if (compress) return invalid;
      ++p, compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && is_hex(at(p)))
      value = value * 16 + unsigned(hex_value(at(p))), ++p, ++length;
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
      if (at(++p) == kEof) return invalid;
    } else if (at(p) != kEof) {
      return invalid;
    }
    address[piece++] = std::uint16_t(value);
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) std::swap(address[piece--], address[*compress + --swaps]);
  } else if (piece != 8) {
    return invalid;
  }
  // Serialized with the first longest run of two or more zero pieces compressed.
  std::size_t best = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j == i ? i + 1 : j;
  }
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::string hex;
    for (unsigned v = address[i]; v || hex.empty(); v >>= 4) hex.insert(hex.begin(), kHex[v & 0xF]);
    out += hex;
    if (i != 7) out += ':';
  }
  return out + "]";
}

std::expected<std::string, std::string> parse_opaque_host(std::string_view input) {
  for (char c : input)
    if (is_forbidden_host(static_cast<unsigned char>(c)))
      return Error("forbidden code point in host");
  return percent_encode(input, EncodeSet::C0Control);
}

// Domain to ASCII without IDNA: for ASCII labels not starting "xn--" it is ASCII lower-casing.
std::expected<std::string, std::string> domain_to_ascii(std::string_view domain) {
  for (char c : domain)
    if (static_cast<unsigned char>(c) > 0x7F) return Error(std::string(kUrlNeedsIdna));
  std::string ascii = ascii_lower(domain);
  for (auto label : split_dots(ascii))
    if (label.starts_with("xn--")) return Error(std::string(kUrlNeedsIdna));
  for (char c : ascii)
    if (is_forbidden_domain(static_cast<unsigned char>(c)))
      return Error("forbidden code point in domain");
  return ascii;
}

std::expected<std::string, std::string> parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return Error("unclosed IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) return parse_opaque_host(input);
  auto ascii = domain_to_ascii(utf8_lossy(percent_decode(input)));
  if (!ascii) return ascii;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// --- the state machine ---------------------------------------------------------------------

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

class Parser {
 public:
  explicit Parser(std::string input) : input_(std::move(input)) {}

  std::expected<Url, std::string> run() {
    for (;;) {
      const int c = at(ptr_);
      if (auto failed = step(c)) return Error(*failed);
      if (ptr_ >= std::ptrdiff_t(input_.size())) return std::move(url_);
      ++ptr_;
    }
  }

 private:
  int at(std::ptrdiff_t i) const {
    return i >= 0 && i < std::ptrdiff_t(input_.size()) ? int(static_cast<unsigned char>(input_[i]))
                                                       : kEof;
  }
  std::string_view remaining() const {
    const auto from = std::size_t(ptr_ + 1);
    return from < input_.size() ? std::string_view(input_).substr(from) : std::string_view();
  }
  bool special() const { return is_special(url_.scheme); }
  bool ends_authority(int c) const {
    return c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\');
  }
  void shorten_path() {
    auto& path = url_.path;
    if (url_.scheme == "file" && path.size() == 1 && path[0].size() == 2 && is_alpha(path[0][0]) &&
        path[0][1] == ':')
      return;
    if (!path.empty()) path.pop_back();
  }

  // One run of the state machine on `c`; a failure text ends the parse.
  std::optional<std::string> step(int c);

  std::string input_;
  std::ptrdiff_t ptr_ = 0;
  State state_ = State::SchemeStart;
  std::string buffer_;
  bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
  Url url_;
};

std::optional<std::string> Parser::step(int c) {
  switch (state_) {
    case State::SchemeStart:
      if (is_alpha(c)) {
        buffer_ += lower(char(c));
        state_ = State::Scheme;
      } else {
        state_ = State::NoScheme, --ptr_;
      }
      return std::nullopt;

    case State::Scheme:
      if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
        buffer_ += lower(char(c));
      } else if (c == ':') {
        url_.scheme = std::exchange(buffer_, {});
        if (url_.scheme == "file") {
          state_ = State::File;
        } else if (special()) {
          state_ = State::SpecialAuthoritySlashes;
        } else if (remaining().starts_with('/')) {
          state_ = State::PathOrAuthority, ++ptr_;
        } else {
          url_.opaque_path.emplace();
          state_ = State::OpaquePath;
        }
      } else {
        buffer_.clear();
        state_ = State::NoScheme, ptr_ = -1;
      }
      return std::nullopt;

    case State::NoScheme:  // no base URL to resolve against
      return "relative URL without a base";

    case State::SpecialAuthoritySlashes:
      state_ = State::SpecialAuthorityIgnoreSlashes;
      if (c == '/' && remaining().starts_with('/'))
        ++ptr_;
      else
        --ptr_;
      return std::nullopt;

    case State::SpecialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') state_ = State::Authority, --ptr_;
      return std::nullopt;

    case State::PathOrAuthority:
      if (c == '/')
        state_ = State::Authority;
      else
        state_ = State::Path, --ptr_;
      return std::nullopt;

    case State::Authority:
      if (c == '@') {
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        for (char b : buffer_) {
          if (b == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          percent_encode(password_token_seen_ ? url_.password : url_.username,
                         static_cast<unsigned char>(b), EncodeSet::Userinfo);
        }
        buffer_.clear();
      } else if (ends_authority(c)) {
        if (at_sign_seen_ && buffer_.empty()) return "credentials without a host";
        ptr_ -= std::ptrdiff_t(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::Host;
      } else {
        buffer_ += char(c);
      }
      return std::nullopt;

    case State::Host:
      if (c == ':' && !inside_brackets_) {
        if (buffer_.empty()) return "port without a host";
        auto host = parse_host(buffer_, special());
        if (!host) return host.error();
        url_.host = std::move(*host);
        buffer_.clear();
        state_ = State::Port;
      } else if (ends_authority(c)) {
        --ptr_;
        if (special() && buffer_.empty()) return "missing host";
        auto host = parse_host(buffer_, special());
        if (!host) return host.error();
        url_.host = std::move(*host);
        buffer_.clear();
        state_ = State::PathStart;
      } else {
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_ += char(c);
      }
      return std::nullopt;

    case State::Port:
      if (is_digit(c)) {
        buffer_ += char(c);
      } else if (ends_authority(c)) {
        if (!buffer_.empty()) {
          std::uint32_t port = 0;
          for (char d : buffer_)
            if ((port = port * 10 + unsigned(d - '0')) > 65535) return "port out of range";
          url_.port = std::uint16_t(port);
          if (url_.port == default_port(url_.scheme)) url_.port.reset();
          buffer_.clear();
        }
        state_ = State::PathStart, --ptr_;
      } else {
        return "invalid port";
      }
      return std::nullopt;

    case State::File:
      url_.host.emplace();
      if (c == '/' || c == '\\')
        state_ = State::FileSlash;
      else
        state_ = State::Path, --ptr_;
      return std::nullopt;

    case State::FileSlash:
      if (c == '/' || c == '\\')
        state_ = State::FileHost;
      else
        state_ = State::Path, --ptr_;
      return std::nullopt;

    case State::FileHost:
      if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        --ptr_;
        if (is_windows_drive_letter(buffer_)) {
          state_ = State::Path;  // the buffer is kept: it becomes the first segment
        } else if (buffer_.empty()) {
          url_.host.emplace();
          state_ = State::PathStart;
        } else {
          auto host = parse_host(buffer_, true);
          if (!host) return host.error();
          url_.host = *host == "localhost" ? std::string() : std::move(*host);
          buffer_.clear();
          state_ = State::PathStart;
        }
      } else {
        buffer_ += char(c);
      }
      return std::nullopt;

    case State::PathStart:
      if (special()) {
        state_ = State::Path;
        if (c != '/' && c != '\\') --ptr_;
      } else if (c == '?') {
        url_.query.emplace(), state_ = State::Query;
      } else if (c == '#') {
        url_.fragment.emplace(), state_ = State::Fragment;
      } else if (c != kEof) {
        state_ = State::Path;
        if (c != '/') --ptr_;
      }
      return std::nullopt;

    case State::Path:
      if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
        const bool slash = c == '/' || (special() && c == '\\');
        if (is_double_dot(buffer_)) {
          shorten_path();
          if (!slash) url_.path.emplace_back();
        } else if (is_single_dot(buffer_) && !slash) {
          url_.path.emplace_back();
        } else if (!is_single_dot(buffer_)) {
          if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_))
            buffer_[1] = ':';
          url_.path.push_back(buffer_);
        }
        buffer_.clear();
        if (c == '?') url_.query.emplace(), state_ = State::Query;
        if (c == '#') url_.fragment.emplace(), state_ = State::Fragment;
      } else {
        percent_encode(buffer_, static_cast<unsigned char>(c), EncodeSet::Path);
      }
      return std::nullopt;

    case State::OpaquePath:
      if (c == '?') {
        url_.query.emplace(), state_ = State::Query;
      } else if (c == '#') {
        url_.fragment.emplace(), state_ = State::Fragment;
      } else if (c != kEof) {
        percent_encode(*url_.opaque_path, static_cast<unsigned char>(c), EncodeSet::C0Control);
      }
      return std::nullopt;

    case State::Query:
      if (c == '#' || c == kEof) {
        *url_.query +=
            percent_encode(buffer_, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        buffer_.clear();
        if (c == '#') url_.fragment.emplace(), state_ = State::Fragment;
      } else {
        buffer_ += char(c);
      }
      return std::nullopt;

    case State::Fragment:
      if (c != kEof)
        percent_encode(*url_.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
      return std::nullopt;
  }
  return std::nullopt;
}

// Leading and trailing C0 controls and spaces go, and so do tabs and line breaks anywhere.
std::string prepare_input(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text) {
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

std::expected<Url, std::string> parse_url(std::string_view input) {
  return Parser(prepare_input(utf8_lossy(input))).run();
}

std::string Url::pathname() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const auto& segment : path) out += "/" + segment;
  return out;
}

std::string Url::search() const { return query && !query->empty() ? "?" + *query : ""; }

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) {
      // Two appends: gcc 12 warns, falsely, of an overlapping memcpy in `":" + string&&`.
      out += ':';
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

}  // namespace quillora
