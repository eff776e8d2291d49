#pragma once
// The main window, the second start of the program and the routing of deep-link URLs.

#include <chrono>
#include <string>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "runtime/runtime.hpp"

namespace quillora {

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kMainWindowPage = "index.html";
inline constexpr const char* kMainWindowTitle = "quillora Vumo";
inline constexpr int kMainWindowWidth = 800;
inline constexpr int kMainWindowHeight = 600;
inline constexpr std::chrono::milliseconds kOpenMainWindowDelay{400};
inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";

// Brings the main window forward, creating it when it does not exist. From any thread; the work
// is queued for the main thread and done there in one step.
void show_main_window(const AppHandle& app);

rt::Task<void> open_main_window_after_delay(AppHandle app,
                                            std::chrono::milliseconds delay = kOpenMainWindowDelay);

// Called in the running instance whenever the program is started again.
void single_instance_callback(const AppHandle& app, const std::vector<std::string>& args,
                              const std::string& cwd);

// What a deep-link event hands to the sign-in callback.
using DeepLinkHandler = std::function<rt::Task<void>(AppHandle, std::vector<std::string>)>;

// One "deep-link://new-url" event: its payload must be a JSON array of URL texts.
void on_deep_link_urls(const AppHandle& app, const EventRecord& event,
                       const DeepLinkHandler& handler);

}  // namespace quillora
