#pragma once
// The page bridge's wire format. A page posts one JSON text per call:
//   {"id": <call id, a positive safe integer>, "cmd": "<command>", "args": {...}}
// and the shell answers by evaluating a script that settles the call with that id.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app_shell/app_handle.hpp"

namespace quillora::shell {

// Larger messages are refused before they are parsed; the page's bridge (js/ipc.js) refuses
// them before sending, and the build checks that both say the same number.
inline constexpr std::size_t kMaxBridgeMessageBytes = 1024 * 1024;
// Deeper JSON nesting is refused as well.
inline constexpr int kMaxBridgeDepth = 64;

struct BridgeCall {
  std::uint64_t id = 0;
  std::string cmd;
  Json args = Json::object();
};

struct BridgeError {
  std::optional<std::uint64_t> id;  // when the message carried a usable call id
  std::string message;
};

[[nodiscard]] std::expected<BridgeCall, BridgeError> parse_bridge_message(
    std::string_view text, std::size_t max_bytes = kMaxBridgeMessageBytes);

// The script that settles call `id` of the page's bridge with JSON text `json`.
[[nodiscard]] std::string reply_script(std::uint64_t id, bool ok, std::string_view json);
// The script that hands event record `record_json` to the page callback `callback_id`.
[[nodiscard]] std::string callback_script(std::uint64_t callback_id, std::string_view record_json);

}  // namespace quillora::shell
