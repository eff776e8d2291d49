#pragma once
// UTC instants and their RFC 3339 text, as used in every "capturedAt" and "resolvedAt".

#include <chrono>
#include <string>

namespace quillora {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// "2024-05-01T10:20:30Z", with a fraction of 3, 6 or 9 digits only when the nanoseconds are not 0.
std::string timestamp_text(UtcTime t);

UtcTime utc_now();

}  // namespace quillora
