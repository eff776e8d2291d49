#include "shell/bridge_message.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "common/json_text.hpp"

namespace quillora::shell {

namespace {

constexpr std::uint64_t kMaxSafeInteger = (std::uint64_t{1} << 53) - 1;

bool usable_id(std::uint64_t id) { return id >= 1 && id <= kMaxSafeInteger; }

// Finds the top-level "id" without building the document, so damaged or oversized messages can
// still be answered.
class IdScanner final : public nlohmann::json_sax<Json> {
 public:
  std::optional<std::uint64_t> id;
  int max_depth = 0;

  // A number read at the very end of a cut text may be cut itself: it counts once the next
  // member or the object's end has been read, or when the text was whole.
  void text_ended(bool whole) {
    if (whole) commit();
  }

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t v) override {
    return value(v > 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(v))
                       : std::nullopt);
  }
  bool number_unsigned(number_unsigned_t v) override { return value(v); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t& k) override {
    if (depth_ == 1) commit();
    id_next_ = depth_ == 1 && k == "id";
    return true;
  }
  bool end_object() override {
    if (depth_ == 1) commit();
    return close();
  }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool value(std::optional<std::uint64_t> number = std::nullopt) {
    if (id_next_ && depth_ == 1 && !seen_) {
      seen_ = true;
      if (number && usable_id(*number)) candidate_ = number;
    }
    id_next_ = false;
    return true;
  }
  bool open() {
    value();
    max_depth = std::max(max_depth, ++depth_);
    return depth_ <= kMaxBridgeDepth;
  }
  bool close() {
    --depth_;
    return true;
  }
  void commit() {
    if (candidate_) id = std::exchange(candidate_, std::nullopt);
  }

  std::optional<std::uint64_t> candidate_;
  int depth_ = 0;
  bool id_next_ = false;
  bool seen_ = false;
};

// An oversized message is read only this far, for its id (the page's bridge writes the id first).
constexpr std::size_t kOversizedScanBytes = 4096;

IdScanner scan(std::string_view text, bool whole = true) {
  IdScanner scanner;
  Json::sax_parse(text.begin(), text.end(), &scanner, nlohmann::detail::input_format_t::json,
                  false);
  scanner.text_ended(whole);
  return scanner;
}

BridgeError fail(std::optional<std::uint64_t> id, std::string message) {
  return BridgeError{id, "invalid bridge message: " + std::move(message)};
}

}  // namespace

std::expected<BridgeCall, BridgeError> parse_bridge_message(std::string_view text,
                                                            std::size_t max_bytes) {
  // The size first: reading a huge message at all would hold up the main thread.
  if (text.size() > max_bytes)
    return std::unexpected(
        fail(scan(text.substr(0, std::min(max_bytes, kOversizedScanBytes)), false).id,
             fmt::format("too large ({} bytes, at most {})", text.size(), max_bytes)));
  // One pass without building anything: the call id, and the nesting depth that the parsed
  // value would have (deep nesting would exhaust the stack when the value is used).
  const IdScanner scanned = scan(text);
  if (scanned.max_depth > kMaxBridgeDepth)
    return std::unexpected(
        fail(scanned.id, fmt::format("nested deeper than {} levels", kMaxBridgeDepth)));
  Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::unexpected(fail(scanned.id, "not JSON"));
  if (!doc.is_object()) return std::unexpected(fail(std::nullopt, "not a JSON object"));
  const auto id_it = doc.find("id");
  if (id_it == doc.end() || !id_it->is_number_unsigned() || !usable_id(id_it->get<std::uint64_t>()))
    return std::unexpected(fail(std::nullopt, "`id` must be a positive integer"));
  BridgeCall call;
  call.id = id_it->get<std::uint64_t>();
  const auto cmd_it = doc.find("cmd");
  if (cmd_it == doc.end() || !cmd_it->is_string() || cmd_it->get_ref<const std::string&>().empty())
    return std::unexpected(fail(call.id, "`cmd` must be a non-empty text"));
  call.cmd = cmd_it->get<std::string>();
  if (const auto args_it = doc.find("args"); args_it != doc.end()) {
    if (!args_it->is_object()) return std::unexpected(fail(call.id, "`args` must be an object"));
    call.args = std::move(*args_it);
  }
  return call;
}

std::string reply_script(std::uint64_t id, bool ok, std::string_view json) {
  return fmt::format(
      "window.__QUILLORA_IPC_INTERNAL__&&window.__QUILLORA_IPC_INTERNAL__.reply({},{},{});", id,
      ok ? "true" : "false", json_string(json));
}

std::string callback_script(std::uint64_t callback_id, std::string_view record_json) {
  return fmt::format(
      "window.__QUILLORA_IPC_INTERNAL__&&window.__QUILLORA_IPC_INTERNAL__.callback({},{});",
      callback_id, json_string(record_json));
}

}  // namespace quillora::shell
