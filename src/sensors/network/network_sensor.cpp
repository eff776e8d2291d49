/*
 * Runs the network sensor. start caches and announces a first snapshot, then registers route,
 * interface and Wi-Fi notifications that all tick one trigger channel. It then spawns a debounce
 * thread that refreshes once ticks go quiet, and a poll thread that ticks on a fixed period. The
 * notifier's trigger and the poll thread hold the channel's two senders, and the debounce thread
 * ends only once both are released. stop therefore releases the notifier, then the poll thread,
 * then joins the debounce thread.
 */
#include "sensors/network/network_sensor.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

namespace quillora {
namespace {

// The families are written with the numbers of the registration texts on every system.
std::string family_text(AddressFamily family) {
  return fmt::format("ADDRESS_FAMILY({})", family == AddressFamily::V4 ? 2 : 23);
}

std::string error_code_text(int code) { return fmt::format("WIN32_ERROR({})", code); }

// Each diagnostic goes to stderr as one line prefixed with "[network-watcher] ".
void watcher_line(const std::string& text) {
  std::fputs(fmt::format("[network-watcher] {}\n", text).c_str(), stderr);
}

// For example, {"a","b"} with "; " gives "a; b", and an empty list gives an empty string.
std::string join(const std::vector<std::string>& texts, const char* separator) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += separator;
    out += texts[i];
  }
  return out;
}

// The api text is used only in log and error messages. kind is what subscribe receives.
struct Registration {
  const char* api;
  NetworkChangeKind kind;
};

}  // namespace

NetworkSensor::NetworkSensor(std::shared_ptr<NetworkPlatform> platform,
                             NetworkSensorTimings timings)
    : platform_(std::move(platform)), timings_(timings) {}

// Nothing in the program stops the sensor, but its threads must never outlive it.
NetworkSensor::~NetworkSensor() { (void)stop(); }

SensorStatus NetworkSensor::status() const {
  // Reports running only between a successful start and the next stop.
  return running_.load() ? SensorStatus::running() : SensorStatus::stopped();
}

std::expected<std::unique_ptr<NetworkNotifier>, std::string> NetworkSensor::register_notifications(
    rt::TriggerSender trigger) {
  // Each run gets a fresh stopped flag and context. Every callback captures the context by shared
  // pointer, so it stays alive while any registration or the notifier holds it.
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  auto context = std::make_shared<CallbackContext>();
  context->stopped = stopped;
  // The trigger owns the callbacks' sender. A failed send is ignored, so a tick after the receiver
  // is gone has no effect.
  context->trigger = [sender = std::move(trigger)] { (void)sender.send(); };

  std::vector<std::string> failures;
  std::vector<std::unique_ptr<NetworkSubscription>> handles;
  // Four subscriptions are made, two kinds times two families. Each failure is logged and
  // collected, and none is fatal on its own.
  for (const Registration reg :
       {Registration{"NotifyRouteChange2", NetworkChangeKind::Routes},
        Registration{"NotifyIpInterfaceChange", NetworkChangeKind::Interfaces}}) {
    for (const AddressFamily family : {AddressFamily::V4, AddressFamily::V6}) {
      auto handle = platform_->subscribe(reg.kind, family,
                                         [context] { mib_notification_thunk(context.get()); });
      if (handle) {
        watcher_line(fmt::format("{} registered for family {}", reg.api, family_text(family)));
        handles.push_back(std::move(*handle));
      } else {
        failures.push_back(fmt::format("{} failed for family {}: {}", reg.api, family_text(family),
                                       error_code_text(handle.error())));
        watcher_line(failures.back());
      }
    }
  }

  // The Wi-Fi client is kept only if its event registration also succeeds.
  std::optional<WlanRegistration> wlan;
  auto client = platform_->open_wifi_client();
  if (!client) {
    failures.push_back(fmt::format("WlanOpenHandle failed: {}", client.error()));
    watcher_line(failures.back());
  } else {
    auto events = (*client)->register_events([context] { wlan_notification_thunk(context.get()); });
    if (!events) {
      failures.push_back(fmt::format("WlanRegisterNotification failed: {}", events.error()));
      watcher_line(failures.back());
      client->reset();  // close the client again
    } else {
      watcher_line("WlanRegisterNotification registered (ACM)");
      wlan = WlanRegistration{std::move(*client), std::move(*events)};
    }
  }

  // This fails only when all five registrations failed. For example, four failed subscriptions
  // with working Wi-Fi still give a notifier. Clearing the trigger drops its sender before the
  // error is returned.
  if (handles.empty() && !wlan) {
    context->trigger = nullptr;
    return std::unexpected("Failed to register Windows network change notifications: " +
                           join(failures, "; "));
  }
  return std::make_unique<NetworkNotifier>(stopped, context, std::move(handles), std::move(wlan),
                                           timings_.shutdown_wait_step);
}

std::expected<void, std::string> NetworkSensor::start(AppHandle app) {
  // A second start while running succeeds without doing anything.
  if (running_.load()) return {};
  {
    // Clearing the flag lets a sensor stopped earlier start again with the same stop state.
    std::lock_guard lock(stop_state_->mutex);
    stop_state_->stop = false;
  }
  // The first snapshot is cached, announced and sent before anything is registered.
  refresh_and_emit(app, *platform_);

  auto [sender, receiver] = rt::trigger_channel();
  // poll_sender is a copy, so the channel gets one sender for the callbacks and one for the poll
  // thread.
  rt::TriggerSender poll_sender = sender;
  auto notifier = register_notifications(std::move(sender));
  // On this failure no thread exists yet, and the first snapshot stays cached.
  if (!notifier) return std::unexpected(notifier.error());

  std::optional<std::thread> debounce;
  try {
    debounce.emplace([rx = std::move(receiver), app, platform = platform_,
                      quiet = timings_.debounce_quiet]() mutable {
      name_current_thread(kNetworkDebounceThreadName);
      run_network_debounce_thread(std::move(rx), std::move(app), *platform, quiet);
    });
  } catch (const std::system_error& e) {
    (*notifier)->shutdown();
    return std::unexpected(fmt::format("Failed to spawn debounce thread: {}", e.code().message()));
  }

  std::optional<std::thread> poll;
  try {
    poll.emplace([state = stop_state_, tx = std::move(poll_sender),
                  period = timings_.verify_poll]() mutable {
      name_current_thread(kNetworkVerifyPollThreadName);
      run_network_poll_ticker(*state, std::move(tx), period);
    });
  } catch (const std::system_error& e) {
    // poll_sender now lives in the lambda that never became a thread and is gone with it. Once the
    // notifier drops the trigger, no sender remains, the debounce thread sees Disconnected and the
    // join returns.
    notifier->reset();  // releases the trigger's sender, so the debounce thread ends
    debounce->join();
    return std::unexpected(
        fmt::format("Failed to spawn network verify poll thread: {}", e.code().message()));
  }

  // Members are set only once both threads exist, so a failed start leaves the sensor not running.
  notifier_ = std::move(*notifier);
  debounce_ = std::move(debounce);
  verify_poll_ = std::move(poll);
  running_.store(true);
  return {};
}

std::expected<void, std::string> NetworkSensor::stop() {
  // Stopping a sensor that is not running succeeds at once.
  if (!running_.load()) return {};
  running_.store(false);
  if (notifier_) {
    // The notifier goes first, which releases the trigger's sender so callbacks can no longer
    // tick.
    notifier_->shutdown();
    notifier_.reset();
  }
  {
    std::lock_guard lock(stop_state_->mutex);
    // The flag is set under the mutex and then notify_all is called, which wakes the poll thread
    // out of wait_for_stop. It then returns and drops its sender.
    stop_state_->stop = true;
  }
  stop_state_->cv.notify_all();
  if (verify_poll_) {
    verify_poll_->join();
    verify_poll_.reset();
  }
  if (debounce_) {
    // The debounce thread ends only after both senders are gone, so it is joined last.
    debounce_->join();
    debounce_.reset();
  }
  return {};
}

}  // namespace quillora
