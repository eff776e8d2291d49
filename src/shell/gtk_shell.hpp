#pragma once
// The GTK side of the application handle: events, windows with their page bridge, the tray
// icon, the URL opener and notifications. Callable from any thread; GTK is touched on the main
// thread only. The web views come from the web-view module, loaded with the first window.

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "gnome/glib_ptr.hpp"
#include "package/context.hpp"
#include "platform/notifier.hpp"
#include "shell/activation.hpp"
#include "shell/bridge_message.hpp"
#include "shell/deep_link.hpp"
#include "shell/event_registry.hpp"
#include "shell/invocation.hpp"
#include "shell/main_thread.hpp"
#include "shell/plugin_commands.hpp"
#include "shell/tray.hpp"
#include "shell/web_views.hpp"
#include "shell/windowing.hpp"

namespace quillora::shell {

struct ShellPlugins {
  bool opener = false;
  bool single_instance = false;
  bool deep_link = false;
  bool notification = false;
};

class GtkShell final : public AppShell,
                       public PluginHost,
                       public WebViewEvents,
                       public std::enable_shared_from_this<GtkShell> {
 public:
  // `page_scripts`: placed in every packaged page at document start, in this order.
  GtkShell(std::shared_ptr<const AppContext> context, std::shared_ptr<StateRegistry> states,
           GApplication* application, ShellPlugins plugins, InvokeHandler handler,
           std::vector<std::string> page_scripts);
  ~GtkShell() override;

  // AppShell
  StateRegistry& states() override { return *states_; }
  void emit(const std::string& event, const RawJson& payload) override;
  EventId listen(const std::string& event, EventHandler handler) override;
  void unlisten(EventId id) override;
  void run_on_main_thread(std::function<void()> work) override;
  bool has_window(const std::string& label) override;
  Status create_window(const WindowConfig& config) override;
  Status show_window(const std::string& label) override;
  Status focus_window(const std::string& label) override;
  Status open_url(const std::string& url) override;
  void close_notifications(std::function<void(const Status&)> done) override;
  Status create_tray(TrayConfig config) override;
  bool has_tray(const std::string& id) override;
  Status set_tray_menu(const std::string& id, Menu menu) override;
  Status set_tray_icon(const std::string& id, Image icon) override;
  Status set_tray_tooltip(const std::string& id, const std::string& tooltip) override;

  // PluginHost
  const AppContext& app_context() const override { return *context_; }
  bool has_plugin(std::string_view facility) const override;
  EventId listen_page(const std::string& window_label, std::string event, EventTarget target,
                      std::uint64_t callback_id) override;
  void unlisten_page(const std::string& window_label, const std::string& event,
                     EventId id) override;
  void emit_to(const EventTarget& target, const std::string& event,
               const RawJson& payload) override;
  std::optional<std::string> current_deep_link() const override { return deep_links_.current(); }
  Status launch_url(const std::string& url) override;
  void notify(const std::string& title, const std::string& body, const std::string& icon,
              std::function<void(const Status&)> done) override;
  std::optional<std::expected<Json, std::string>> window_query(const std::string& query,
                                                               const std::string& caller_label,
                                                               const Json& args) override;

  // Shell internals, main thread.
  [[nodiscard]] const MainThread& main_thread() const { return main_; }
  // Offers a command line to the deep-link receiver, which may announce it.
  void offer_deep_link(const std::vector<std::string>& args);
  // The notification facility's start: its notifications go through `notifier`.
  void start_notifications(std::shared_ptr<DesktopNotifier> notifier);
  // A desktop notification whose answer nobody waits for.
  void tell(const std::string& title, const std::string& body);
  // Runs once, when the first window has been added to the application.
  void on_first_window(std::function<void()> hook) { first_window_hook_ = std::move(hook); }
  // The request being handled came with this activation: the next window brought forward within
  // a short while uses it (the compositor keeps a token about as long). Main thread.
  void set_activation(Activation activation);
  // The event loop has ended: nothing more runs on the main thread; the tray icon goes.
  void shutdown();
  // Removes what the process keeps on disk (the tray's icon files), for an end that skips
  // the shutdown.
  void remove_own_files();

  // WebViewEvents: called from the web view's signals.
  void handle_page_message(const std::string& label, const std::string& text) override;
  void page_committed(const std::string& label) override;
  void web_process_ended(const std::string& label, const std::string& why) override;
  void window_destroyed(const std::string& label);

 private:
  struct Window {
    GtkWidget* window = nullptr;
    GtkWidget* view = nullptr;  // the web view
    std::uint64_t generation = 0;
  };

  Status create_window_now(const WindowConfig& config);
  // GTK and the display, loaded on first use.
  std::expected<Windowing*, std::string> windowing();
  // The web views, loaded on first use, after GTK.
  std::expected<WebViews*, std::string> web_views();
  void dispatch(const std::string& label, BridgeCall call);
  Responder responder_for(const std::string& label, std::uint64_t generation,
                          std::uint64_t call_id);
  void deliver_to_page(const std::string& label, std::uint64_t generation,
                       const std::string& script);
  void send_event(EventOrigin origin, const EventTarget& target, const std::string& event,
                  const RawJson& payload);
  void deliver_event(EventOrigin origin, const EventTarget& target, const std::string& event,
                     const RawJson& payload);
  // Brings the window forward with the pending activation, if any.
  void present(GtkWidget* window);
  Tray* find_tray(const std::string& id);
  template <class F>
  Status on_tray(const std::string& id, F&& change);

  std::shared_ptr<const AppContext> context_;
  std::shared_ptr<StateRegistry> states_;
  GApplication* application_;
  ShellPlugins plugins_;
  InvokeHandler invoke_handler_;
  std::vector<std::string> page_scripts_;
  MainThread main_;
  EventRegistry events_;
  DeepLinkReceiver deep_links_;
  std::shared_ptr<DesktopNotifier> notifier_;
  // Main thread only from here on.
  std::map<std::string, Window> windows_;
  Windowing* windowing_ = nullptr;  // the process's, never freed
  std::unique_ptr<WebViews> web_views_;
  GObjectPtr<GdkPixbuf> window_icon_;
  std::unique_ptr<Tray> tray_;
  std::string icon_dir_;
  std::function<void()> first_window_hook_;
  // Held while a window lost to its web process is gone, so that its end is not the last
  // window's close; released when the next window opens.
  bool held_for_lost_window_ = false;
  Activation activation_;
  std::chrono::steady_clock::time_point activation_at_;
};

}  // namespace quillora::shell
