#pragma once
#include <string_view>

namespace quillora {

// A broken invariant: writes the message to standard error and ends the process (code 101).
[[noreturn]] void fatal(std::string_view message);

}  // namespace quillora
