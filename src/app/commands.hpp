#pragma once
// The one entry through which the page reaches native code: the seven commands.

#include "shell/invocation.hpp"

namespace quillora {

// True when the name is one of the seven commands and the answer has been taken in charge.
bool invoke_handler(const Invocation& invocation);

}  // namespace quillora
