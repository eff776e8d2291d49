#pragma once
// The application builder: the shell's facilities, managed state, the command handler and the
// setup hook, then the application and its event loop.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "app_shell/managed_state.hpp"
#include "package/context.hpp"
#include "platform/notifier.hpp"
#include "shell/invocation.hpp"

namespace quillora {

using SingleInstanceCallback =
    std::function<void(const AppHandle&, std::vector<std::string> args, std::string cwd)>;
using SetupHook = std::function<std::expected<void, std::string>(const AppHandle&)>;

class App {
 public:
  struct Impl;
  explicit App(std::unique_ptr<Impl> impl);
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();

  [[nodiscard]] AppHandle handle() const;
  // Runs the event loop; calls setup once when the loop is ready. Returns 0 when the last window
  // has been destroyed; until a window exists the process runs with no window (tray only).
  // SIGTERM, SIGINT or SIGHUP ends the loop too, and after the same clean-up the process ends by
  // that signal (run does not return then).
  int run();

 private:
  std::unique_ptr<Impl> impl_;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  // URL opener, with the page script that opens links meant for a new window externally.
  Builder& plugin_opener();
  // One instance per user session; a second start hands its arguments and working directory
  // over (offered to the deep-link receiver first, then `callback`) and exits with code 0.
  Builder& plugin_single_instance(SingleInstanceCallback callback);
  // Deep links of the configured schemes: "deep-link://new-url" with a JSON array of URLs.
  Builder& plugin_deep_link();
  // Desktop notifications, shown through `notifier`.
  Builder& plugin_notification(std::shared_ptr<DesktopNotifier> notifier);

  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    states_->manage<T>(std::move(value));
    return *this;
  }
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);

  // Sets up the application; a second start ends the process in here (code 0).
  std::expected<App, std::string> build(AppContext context, int argc, char** argv);

 private:
  enum class Plugin { Opener, SingleInstance, DeepLink, Notification };
  std::vector<Plugin> plugins_;
  SingleInstanceCallback single_instance_;
  std::shared_ptr<DesktopNotifier> notifier_;
  std::shared_ptr<StateRegistry> states_;
  InvokeHandler invoke_handler_;
  SetupHook setup_;
};

}  // namespace quillora
