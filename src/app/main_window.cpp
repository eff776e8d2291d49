#include "app/main_window.hpp"

#include <cstdio>

#include "runtime/time.hpp"

namespace quillora {

namespace {

// Runs on the main thread, where looking the window up and creating it make one step: a tray
// click or a second start cannot slip in between.
void show_main_window_now(const AppHandle& app) {
  if (app.has_window(kMainWindowLabel)) {
    // The shell's focus leaves a minimized window minimized: nothing here restores it.
    // Failures of either step are ignored.
    (void)app.show_window(kMainWindowLabel);
    (void)app.focus_window(kMainWindowLabel);
    return;
  }
  WindowConfig config{kMainWindowLabel, kMainWindowPage, kMainWindowTitle, kMainWindowWidth,
                      kMainWindowHeight};
  if (auto created = app.create_window(config); !created)
    std::fprintf(stderr, "Failed to create window: %s\n", created.error().c_str());
}

}  // namespace

void show_main_window(const AppHandle& app) {
  app.run_on_main_thread([app] { show_main_window_now(app); });
}

rt::Task<void> open_main_window_after_delay(AppHandle app, std::chrono::milliseconds delay) {
  co_await rt::sleep_for(delay);
  show_main_window(app);
}

void single_instance_callback(const AppHandle& app, const std::vector<std::string>&,
                              const std::string&) {
  show_main_window(app);
}

void on_deep_link_urls(const AppHandle& app, const EventRecord& event,
                       const DeepLinkHandler& handler) {
  Json payload = Json::parse(event.payload, nullptr, /*allow_exceptions=*/false);
  if (!payload.is_array()) return;
  std::vector<std::string> urls;
  urls.reserve(payload.size());
  for (const auto& url : payload) {
    if (!url.is_string()) return;
    urls.push_back(url.get<std::string>());
  }
  rt::spawn(handler(app, std::move(urls)));
}

}  // namespace quillora
