// Any text a page can post must give a call or an error, never a crash; a small cap is used
// so that the oversized path is reached too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/bridge_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::size_t cap : {quillora::shell::kMaxBridgeMessageBytes, std::size_t{64}}) {
    auto call = quillora::shell::parse_bridge_message(text, cap);
    if (call) {
      if (call->id == 0 || call->cmd.empty() || !call->args.is_object()) __builtin_trap();
      (void)call->args.dump();
    } else if (call.error().message.empty()) {
      __builtin_trap();
    }
  }
  (void)quillora::shell::reply_script(1, true, text);
  return 0;
}
