#pragma once
// The shell's own page commands ("plugin:<facility>|<command>"), after the permission check.

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "app_shell/app_handle.hpp"
#include "package/context.hpp"
#include "shell/event_registry.hpp"
#include "shell/invocation.hpp"

namespace quillora::shell {

// What the commands need from the shell; implemented by the GTK shell. Main thread only.
class PluginHost {
 public:
  virtual ~PluginHost() = default;
  [[nodiscard]] virtual const AppContext& app_context() const = 0;
  [[nodiscard]] virtual bool has_plugin(std::string_view facility) const = 0;
  virtual EventId listen_page(const std::string& window_label, std::string event,
                              EventTarget target, std::uint64_t callback_id) = 0;
  virtual void unlisten_page(const std::string& window_label, const std::string& event,
                             EventId id) = 0;
  // An event raised by the page (never reaches native listeners of native-only events).
  virtual void emit_to(const EventTarget& target, const std::string& event,
                       const RawJson& payload) = 0;
  [[nodiscard]] virtual std::optional<std::string> current_deep_link() const = 0;
  virtual Status launch_url(const std::string& url) = 0;
  // Shows a notification without waiting for the service; `done` gets its answer.
  virtual void notify(const std::string& title, const std::string& body, const std::string& icon,
                      std::function<void(const Status&)> done) = 0;
  // A read-only window or web-view query ("window|title", "webview|webview_size", ...);
  // nullopt when the query is not one the shell answers.
  virtual std::optional<std::expected<Json, std::string>> window_query(
      const std::string& query, const std::string& caller_label, const Json& args) = 0;
};

struct PluginCall {
  std::string key;  // "plugin:event|listen"
  Json args;
  std::string window_label;
  Responder responder;
};

// Carries out an allowed command and answers it (an error text for commands the shell does
// not provide on this platform). False when the key names no shell command at all.
bool dispatch_plugin(PluginHost& host, const PluginCall& call);

}  // namespace quillora::shell
