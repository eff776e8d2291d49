/*
 * Runs the sensor's two loops. The poll ticker sends a tick each period until stopped. The
 * debounce thread waits for a tick, pushes a quiet deadline forward with each further tick, then
 * refreshes once.
 */
#include "sensors/network/network_threads.hpp"

#include <string>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace quillora {

bool wait_for_stop(NetworkStopState& state, std::chrono::milliseconds limit) {
  std::unique_lock lock(state.mutex);
  // The predicate form ignores spurious wakeups and returns as soon as stop is set.
  state.cv.wait_for(lock, limit, [&] { return state.stop; });
  return state.stop;
}

void run_network_debounce_thread(rt::TriggerReceiver receiver, AppHandle app,
                                 NetworkPlatform& platform, std::chrono::milliseconds quiet) {
  using Clock = rt::TriggerReceiver::Clock;
  for (;;) {
    if (receiver.recv() == rt::TriggerRecv::Disconnected) return;
    // With a 300 ms quiet time, ticks at 0, 100 and 250 ms give a single refresh near 550 ms.
    Clock::time_point deadline = Clock::now() + quiet;
    for (;;) {
      const rt::TriggerRecv got = receiver.recv_until(deadline);
      if (got == rt::TriggerRecv::Disconnected) return;  // ticks still waiting are dropped
      if (got == rt::TriggerRecv::TimedOut) break;
      deadline = Clock::now() + quiet;
    }
    refresh_and_emit(app, platform);
  }
}

void run_network_poll_ticker(NetworkStopState& state, rt::TriggerSender sender,
                             std::chrono::milliseconds period) {
  for (;;) {
    if (wait_for_stop(state, period)) return;
    if (!sender.send()) return;
  }
}

void name_current_thread(const char* name) {
#if defined(__linux__)
  constexpr std::size_t kMaxThreadName = 15;
  // For example, "network-debounce" (16 bytes) is set as "network-debounc".
  const std::string shortened = std::string(name).substr(0, kMaxThreadName);
  pthread_setname_np(pthread_self(), shortened.c_str());
#else
  (void)name;
#endif
}

}  // namespace quillora
