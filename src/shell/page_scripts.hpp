#pragma once
// The shell's own page scripts, embedded from src/shell/js at build time.

#include <string_view>

namespace quillora::shell {

// The page bridge object window.__QUILLORA_IPC__; always placed first.
[[nodiscard]] std::string_view ipc_script();
// The URL opener's link-click handling.
[[nodiscard]] std::string_view open_links_script();

}  // namespace quillora::shell
