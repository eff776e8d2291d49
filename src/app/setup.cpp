#include "app/setup.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "activity/activity_calls.hpp"
#include "activity/detected_office.hpp"
#include "activity/heartbeat.hpp"
#include "activity/pipeline.hpp"
#include "api/client.hpp"
#include "app/commands.hpp"
#include "app/login_prompt.hpp"
#include "app/main_window.hpp"
#include "app/tray.hpp"
#include "auth/commands.hpp"
#include "auth/keyring_follower.hpp"
#include "auth/token_provider.hpp"
#include "auth/token_store.hpp"
#include "common/fatal.hpp"
#include "package/icons.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "sensors/monitor/monitor_sensor.hpp"
#include "sensors/network/network_sensor.hpp"
#include "sensors/sensor.hpp"

namespace quillora {
namespace {

// The sensors run for the life of the process and are never stopped, so the list is never
// destroyed either (not even by exit handlers).
std::vector<std::unique_ptr<Sensor>>& process_sensors() {
  static auto* sensors = new std::vector<std::unique_ptr<Sensor>>();
  return *sensors;
}

bool any_sensor_running(const std::vector<std::unique_ptr<Sensor>>& sensors) {
  for (const auto& sensor : sensors)
    if (sensor->status().is_running()) return true;
  return false;
}

// Asks the keyring whether a token is stored, without holding the main thread, then shows the
// state it found: the tray, and for a user who starts signed out the reminder and the main
// window. A keyring that fails or does not answer within its bound counts as signed out,
// silently; the follower signs the program in when the keyring later says a token is stored.
// The question goes out first thing in setup, so the keyring answers while the sensors start;
// the answer is acted on from the main loop, which runs only once setup has made the tray.
rt::Task<void> start_in_stored_state(AppHandle app, std::shared_ptr<DesktopNotifier> notifier,
                                     std::shared_ptr<TokenProvider> provider,
                                     std::shared_ptr<KeyringFollower> keyring,
                                     std::shared_ptr<std::shared_ptr<StartTray>> made_tray) {
  (void)co_await keyring->check();
  app.run_on_main_thread([=] {
    const auto& tray = *made_tray;
    if (!tray) return;  // setup failed, and the process is ending
    tray->show();
    if (provider->auth_state().signed_in) return;
    show_login_prompt(*notifier);
    spawn_login_prompt_task(app, notifier, provider->subscribe());
    rt::spawn(open_main_window_after_delay(app));
  });
}

}  // namespace

std::expected<void, std::string> setup(const AppHandle& app, const SetupPlatform& platform) {
  auto device_id = read_device_id();
  if (!device_id) {
    std::fprintf(stderr, "device id is required for token refresh: %s\n",
                 device_id.error().c_str());
    end_process(101);
  }

  // Signed out until the keyring has said that a token is stored.
  auto provider = TokenProvider::create(std::move(*device_id), false);
  app.manage(provider);
  // Set only on the main thread, by setup itself; read there once setup has returned.
  auto made_tray = std::make_shared<std::shared_ptr<StartTray>>();
  rt::spawn(start_in_stored_state(app, platform.notifier, provider,
                                  KeyringFollower::start(app, provider), made_tray));
  auto client = ApiClient::create(provider);
  app.manage(client);

  auto [payload_sender, payload_receiver] = rt::unbounded_channel<SensorPayload>();
  app.manage(std::make_shared<SensorPayloadSender>(SensorPayloadSender{payload_sender}));

  auto heartbeat = spawn_heartbeat_supervisor(client, provider->subscribe());
  auto office_sink = new_detected_office_sink(app, provider->subscribe());
  rt::spawn(run_activity_pipeline(app, std::move(payload_receiver), client, heartbeat, office_sink,
                                  provider->subscribe()));

  auto& sensors = process_sensors();
  sensors.push_back(std::make_unique<MonitorSensor>(platform.displays(), platform.display_watcher));
  sensors.push_back(std::make_unique<NetworkSensor>(platform.network()));
  start_all_sensors(sensors, app);
  const bool sensors_running = any_sensor_running(sensors);

  auto signed_in_icon = platform.decode_png(signed_in_tray_icon_png());
  if (!signed_in_icon) return std::unexpected(signed_in_icon.error());
  auto signed_out_icon = platform.decode_png(signed_out_tray_icon_png());
  if (!signed_out_icon) return std::unexpected(signed_out_icon.error());
  auto tray = std::make_shared<StartTray>(app, provider, sensors_running,
                                          std::move(*signed_in_icon), std::move(*signed_out_icon));
  *made_tray = tray;
  rt::spawn(show_tray_after_grace(app, tray));

  app.listen(kDeepLinkEvent, [app](const EventRecord& event) {
    on_deep_link_urls(app, event, handle_auth_deep_links);
  });
  return {};
}

}  // namespace quillora
