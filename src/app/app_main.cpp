/*
 * Starts the program. It builds the OS services for sign-in and setup, and lets an optional
 * adjuster replace them. It then registers the shell plugins, the shared state objects and the
 * command dispatcher. Finally it builds and runs the app and ends the process with its exit code.
 * The objects given to `manage` are what commands and setup later fetch by type.
 */
#include "app/app_main.hpp"

#include <cstdio>
#include <cstdlib>

#include "activity/activity_log.hpp"
#include "activity/detected_office.hpp"
#include "app/commands.hpp"
#include "app/main_window.hpp"
#include "app/setup.hpp"
#include "auth/pkce.hpp"
#include "auth/token_store.hpp"
#include "common/fatal.hpp"
#include "package/context.hpp"
#include "platform/machine_id.hpp"
#include "platform/secret_store.hpp"
#include "sensors/monitor/monitor_cache.hpp"
#include "sensors/network/network_cache.hpp"
#include "shell/builder.hpp"
#include "shell/image.hpp"

namespace quillora {
namespace {

// Network platform, display source and change watcher are factories called by setup; the notifier
// is made at once and shared with the notification plugin.
SetupPlatform linux_setup_platform() {
  return SetupPlatform{
      [] { return make_network_platform(); },
      []() -> std::shared_ptr<const platform::DisplaySource> {
        return platform::make_display_source();
      },
      [] { return platform::make_display_change_watcher(); },
      make_desktop_notifier(),
      // The packaged tray icons stay PNG: the tray host reads them as files.
      [](std::span<const std::uint8_t> png) { return packaged_png_image(png); },
  };
}

}  // namespace

// Never returns: `run` ends the process.
int app_main(int argc, char** argv) { run(argc, argv); }

void run(int argc, char** argv) { run_with_assets(argc, argv, generated_asset_table()); }

void run_with_assets(int argc, char** argv, AssetTable assets, InvokeHandler extra_commands,
                     PlatformAdjuster adjust) {
  AuthPlatform auth{platform::make_secret_store(), platform::make_machine_id_source()};
  SetupPlatform platform = linux_setup_platform();
  // The adjuster runs before the auth platform is installed and before the setup lambda copies
  // `platform`, so its replacements are the ones used.
  if (adjust) adjust(auth, platform);
  install_auth_platform(std::move(auth));

  Builder builder;
  builder.plugin_opener()
      .plugin_single_instance([](const AppHandle& app, std::vector<std::string> args,
                                 std::string cwd) { single_instance_callback(app, args, cwd); })
      .plugin_deep_link()
      .plugin_notification(platform.notifier);  // the reminder's notifier too

  builder.manage(std::make_shared<MonitorCache>())
      .manage(std::make_shared<NetworkCache>())
      .manage(std::make_shared<PkceState>())
      .manage(std::make_shared<ActivityLog>())
      .manage(std::make_shared<DetectedOfficeState>());

  // Extra commands are tried first; the built-in dispatcher sees a call only when they return
  // false.
  InvokeHandler handler = invoke_handler;
  if (extra_commands)
    handler = [extra_commands](const Invocation& call) {
      return extra_commands(call) || invoke_handler(call);
    };
  builder.invoke_handler(handler).setup(
      [platform](const AppHandle& app) { return setup(app, platform); });

  AppContext context = build_context_or_exit(std::move(assets));

  auto app = builder.build(std::move(context), argc, argv);
  // A failed build prints its error and ends the process with code 101.
  if (!app) {
    std::fprintf(stderr, "error while building the application: %s\n", app.error().c_str());
    end_process(101);
  }
  const int code = app->run();
  app = std::unexpected(std::string());  // the shell's clean-up (tray icon removal) runs here
  end_process(code);
}

}  // namespace quillora
