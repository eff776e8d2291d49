/*
 * Holds and releases one run's operating-system registrations for network change notifications.
 * shutdown sets the shared stopped flag and drops the Wi-Fi registration, then the route and
 * interface subscriptions. It then waits until no callback is in flight, and last clears the
 * context's trigger so its sender is released.
 */
#include "sensors/network/network_notifier.hpp"

namespace quillora {

NetworkNotifier::NetworkNotifier(std::shared_ptr<std::atomic<bool>> stopped,
                                 std::shared_ptr<CallbackContext> context,
                                 std::vector<std::unique_ptr<NetworkSubscription>> handles,
                                 std::optional<WlanRegistration> wlan,
                                 std::chrono::milliseconds wait_step)
    : stopped_(std::move(stopped)),
      context_(std::move(context)),
      handles_(std::move(handles)),
      wlan_(std::move(wlan)),
      wait_step_(wait_step) {}

NetworkNotifier::~NetworkNotifier() { shutdown(); }

void NetworkNotifier::shutdown() {
  stopped_->store(true);
  std::optional<WlanRegistration> wlan;
  {
    std::lock_guard lock(wlan_mutex_);
    // Swapping under the lock and releasing outside it keeps the mutex free while unregistration
    // runs, and leaves wlan_ empty for a repeated call.
    wlan.swap(wlan_);
  }
  if (wlan) {
    wlan->subscription.reset();  // unregister, then close the client
    wlan->client.reset();
  }
  {
    std::lock_guard lock(handles_mutex_);
    for (auto& handle : handles_) handle.reset();  // in the order of registration
    handles_.clear();
  }
  {
    std::unique_lock lock(context_->mutex);
    while (context_->in_flight.load() != 0) context_->cv.wait_for(lock, wait_step_);
  }
  // Releases the trigger's sending end even when a platform keeps its callbacks around.
  std::lock_guard lock(context_->trigger_mutex);
  context_->trigger = nullptr;
}

}  // namespace quillora
