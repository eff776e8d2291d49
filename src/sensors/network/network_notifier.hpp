#pragma once
// The operating-system registrations of one run of the network sensor.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/network.hpp"
#include "sensors/network/callback_context.hpp"

namespace quillora {

struct WlanRegistration {
  std::unique_ptr<WifiEventClient> client;
  std::unique_ptr<NetworkSubscription> subscription;
};

class NetworkNotifier {
 public:
  NetworkNotifier(std::shared_ptr<std::atomic<bool>> stopped,
                  std::shared_ptr<CallbackContext> context,
                  std::vector<std::unique_ptr<NetworkSubscription>> route_and_interface,
                  std::optional<WlanRegistration> wlan, std::chrono::milliseconds wait_step);
  NetworkNotifier(const NetworkNotifier&) = delete;
  NetworkNotifier& operator=(const NetworkNotifier&) = delete;
  // Shuts down first, so the context is never released while a callback may still run.
  ~NetworkNotifier();

  // Unregisters everything and waits for the callbacks in flight; a second call does nothing.
  void shutdown();

 private:
  std::shared_ptr<std::atomic<bool>> stopped_;
  std::shared_ptr<CallbackContext> context_;
  std::mutex handles_mutex_;
  std::vector<std::unique_ptr<NetworkSubscription>> handles_;
  std::mutex wlan_mutex_;
  std::optional<WlanRegistration> wlan_;
  std::chrono::milliseconds wait_step_;
};

}  // namespace quillora
