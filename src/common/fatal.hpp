#pragma once
#include <string_view>

namespace quillora {

// Ends the process at once after flushing standard output and error. Static destructors do not
// run: threads that are not awaited (sensors, run time, GDBus's worker) may still use what they
// would free. A sanitizer build first checks for leaks, as a normal exit would.
[[noreturn]] void end_process(int status);

// A broken invariant: writes the message to standard error and ends the process (code 101).
[[noreturn]] void fatal(std::string_view message);

}  // namespace quillora
