#include "common/url.hpp"

#include <cstddef>
#include <string_view>
#include <utility>

#include "common/url_detail.hpp"
#include "common/utf8.hpp"

// The states and steps follow the URL standard's basic URL parser, without a base URL and
// without state override. The input is walked byte by byte: every byte of a non-ASCII code point
// is above 0x7E, so it is never a delimiter and is percent-encoded whole in every set.

namespace quillora {

namespace {

using namespace url_detail;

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

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_single_dot(std::string_view s) { return s == "." || ascii_lower(s) == "%2e"; }

bool is_double_dot(std::string_view s) {
  const std::string l = ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

using Error = std::unexpected<std::string>;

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
