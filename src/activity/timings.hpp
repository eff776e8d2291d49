#pragma once
// Every interval of activity reporting, with the product's values. Components take one of these
// structs so that tests run the same code with short durations.

#include <chrono>

namespace quillora {

// Trailing quiet time after the last accepted payload before an upload.
inline constexpr std::chrono::steady_clock::duration kActivityDebounce = std::chrono::seconds{10};
// The fixed upload/retry tick; missed ticks are delivered back to back.
inline constexpr std::chrono::steady_clock::duration kActivityTick = std::chrono::seconds{60};

inline constexpr std::chrono::steady_clock::duration kHeartbeatPeriod = std::chrono::seconds{900};
inline constexpr std::chrono::steady_clock::duration kHeartbeatRetryWindow =
    std::chrono::seconds{600};
inline constexpr std::chrono::steady_clock::duration kHeartbeatFirstBackoff =
    std::chrono::seconds{30};
inline constexpr std::chrono::steady_clock::duration kHeartbeatBackoffCap =
    std::chrono::seconds{120};

// How long an activity log entry is kept after its capture time.
inline constexpr std::chrono::seconds kActivityLogRetention{86'400};

struct PipelineTimings {
  std::chrono::steady_clock::duration debounce = kActivityDebounce;
  std::chrono::steady_clock::duration tick = kActivityTick;
};

struct HeartbeatTimings {
  std::chrono::steady_clock::duration period = kHeartbeatPeriod;
  std::chrono::steady_clock::duration retry_window = kHeartbeatRetryWindow;
  std::chrono::steady_clock::duration first_backoff = kHeartbeatFirstBackoff;
  std::chrono::steady_clock::duration backoff_cap = kHeartbeatBackoffCap;
};

}  // namespace quillora
