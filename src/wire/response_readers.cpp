/*
 * Reads one top-level key from a JSON body by streaming nlohmann's SAX events into OneKeySax,
 * without building a document tree. walk rejects a leading byte order mark and runs a strict
 * parse. Each reader picks the key and the kind it wants, and the required readers also demand
 * seen().
 */
#include "wire/response_readers.hpp"

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace quillora {

namespace {

using nlohmann::json;

enum class Want { String, Int64, OfficeOrNull };

// Walks the events of one document and keeps the value of one top-level key.
class OneKeySax final : public nlohmann::json_sax<json> {
 public:
  OneKeySax(std::string_view key, Want want) : key_(key), want_(want) {}

  bool null() override { return value(Kind::Null); }
  bool boolean(bool) override { return value(Kind::Other); }
  bool number_integer(number_integer_t v) override {
    number_ = v;
    return value(Kind::Int);
  }
  // Values above the int64 maximum count as Other, so read_exp_claim rejects 9223372036854775808.
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
      return value(Kind::Other);
    number_ = static_cast<std::int64_t>(v);
    return value(Kind::Int);
  }
  bool number_float(number_float_t, const string_t&) override { return value(Kind::Other); }
  // The pointer is valid only during this call; value() copies from it before returning.
  bool string(string_t& s) override {
    text_ = &s;
    return value(Kind::String);
  }
  bool binary(binary_t&) override { return false; }
  // value() is checked first: at depth 0 this is the top-level object, which then raises depth to
  // 1.
  bool start_object(std::size_t) override {
    if (!value(Kind::Object)) return false;
    ++depth_;
    return true;
  }
  // Closing the office object needs both members: {"uuid":"a"} fails the whole parse.
  bool end_object() override {
    if (office_open_ && depth_ == 2) {
      office_open_ = false;
      if (!uuid_ || !name_) return false;
      office_ = DetectedOffice{std::move(*uuid_), std::move(*name_)};
    }
    --depth_;
    return true;
  }
  // Arrays count as Other. Raising the depth keeps keys inside them from matching.
  bool start_array(std::size_t) override {
    if (!value(Kind::Other)) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  // At depth 1 the key arms `pending_` for the record's value. Inside the office only uuid and
  // name are tracked, and either one given twice fails.
  bool key(string_t& k) override {
    if (depth_ == 1) {
      pending_ = k == key_;
      if (pending_ && seen_) return false;  // the record's key twice
    } else if (office_open_ && depth_ == 2) {
      member_ = k == "uuid" ? &uuid_ : k == "name" ? &name_ : nullptr;
      if (member_ && member_->has_value()) return false;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  bool seen() const { return seen_; }
  const std::string& text() const { return string_; }
  std::int64_t integer() const { return int_; }
  std::optional<DetectedOffice>& office() { return office_; }

 private:
  enum class Kind { Null, String, Int, Object, Other };

  // At depth 0 only an object is allowed, so a body that is a bare string or number fails.
  bool value(Kind kind) {
    if (depth_ == 0) return kind == Kind::Object;
    if (depth_ == 1 && pending_) {
      pending_ = false;
      seen_ = true;
      return take(kind);
    }
    // Office members must be strings: "uuid": 5 fails.
    if (office_open_ && depth_ == 2 && member_) {
      if (kind != Kind::String) return false;
      *member_ = *text_;
      member_ = nullptr;
    }
    return true;
  }

  bool take(Kind kind) {
    switch (want_) {
      case Want::String:
        if (kind != Kind::String) return false;
        string_ = *text_;
        return true;
      case Want::Int64:
        int_ = number_;  // the record's own number, not one of a later key
        return kind == Kind::Int;
      case Want::OfficeOrNull:
        // For an object, its members are collected at depth 2 and checked in end_object; null
        // leaves office_ empty.
        if (kind == Kind::Object) office_open_ = true;
        return kind == Kind::Null || kind == Kind::Object;
    }
    return false;
  }

  std::string_view key_;
  Want want_;
  int depth_ = 0;
  bool pending_ = false;
  bool seen_ = false;
  string_t* text_ = nullptr;
  std::string string_;
  std::int64_t number_ = 0;  // the latest number read, whichever key it belongs to
  std::int64_t int_ = 0;
  bool office_open_ = false;
  std::optional<std::string>* member_ = nullptr;
  std::optional<std::string> uuid_, name_;
  std::optional<DetectedOffice> office_;
};

// Runs the reader over the whole body; anything but white space after the object fails.
bool walk(std::string_view body, OneKeySax& sax) {
  if (body.starts_with("\xEF\xBB\xBF")) return false;  // the parser would skip a byte order mark
  // The final true makes the parse strict, so trailing input other than white space fails.
  return json::sax_parse(body.begin(), body.end(), &sax, json::input_format_t::json, true);
}

// An empty string counts as present.
std::optional<std::string> required_string(std::string_view body, std::string_view key) {
  OneKeySax sax(key, Want::String);
  if (!walk(body, sax) || !sax.seen()) return std::nullopt;
  return sax.text();
}

}  // namespace

std::optional<AuthorizeResponse> read_authorize_response(std::string_view body) {
  auto v = required_string(body, "authUrl");
  if (!v) return std::nullopt;
  return AuthorizeResponse{std::move(*v)};
}

std::optional<ExchangeCodeResponse> read_exchange_code_response(std::string_view body) {
  auto v = required_string(body, "refreshToken");
  if (!v) return std::nullopt;
  return ExchangeCodeResponse{std::move(*v)};
}

std::optional<TokenResponse> read_token_response(std::string_view body) {
  auto v = required_string(body, "accessToken");
  if (!v) return std::nullopt;
  return TokenResponse{std::move(*v)};
}

// The key is optional here: an absent key gives an empty office, like null.
std::optional<ActivityResponse> read_activity_response(std::string_view body) {
  OneKeySax sax("detectedOffice", Want::OfficeOrNull);
  if (!walk(body, sax)) return std::nullopt;
  return ActivityResponse{std::move(sax.office())};
}

// A float such as 1.7e9, or a string, fails.
std::optional<std::int64_t> read_exp_claim(std::string_view payload) {
  OneKeySax sax("exp", Want::Int64);
  if (!walk(payload, sax) || !sax.seen()) return std::nullopt;
  return sax.integer();
}

}  // namespace quillora
