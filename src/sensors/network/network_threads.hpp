#pragma once
// The bodies of the sensor's two threads.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app_shell/app_handle.hpp"
#include "platform/network.hpp"
#include "runtime/trigger_channel.hpp"
#include "sensors/network/refresh.hpp"

namespace quillora {

inline constexpr std::chrono::milliseconds kNetworkDebounceQuiet{300};
inline constexpr std::chrono::milliseconds kNetworkVerifyPollInterval{5000};
inline constexpr const char* kNetworkDebounceThreadName = "network-debounce";
inline constexpr const char* kNetworkVerifyPollThreadName = "network-verify-poll";

struct NetworkStopState {
  std::mutex mutex;
  bool stop = false;
  std::condition_variable cv;
};

// Waits up to `limit` in all for the stop flag and returns it.
bool wait_for_stop(NetworkStopState& state, std::chrono::milliseconds limit);

// Refreshes once the ticks have been quiet for `quiet`; ends when no sender is left.
void run_network_debounce_thread(rt::TriggerReceiver receiver, AppHandle app,
                                 NetworkPlatform& platform, std::chrono::milliseconds quiet);

// Sends a tick every `period` until stopped or the receiver is gone.
void run_network_poll_ticker(NetworkStopState& state, rt::TriggerSender sender,
                             std::chrono::milliseconds period);

// Names the calling thread (the kernel keeps the first 15 bytes).
void name_current_thread(const char* name);

}  // namespace quillora
