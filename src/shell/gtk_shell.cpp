/*
 * Runs the shell on GTK: it keeps windows by label, routes events and page bridge calls, opens
 * URLs, shows notifications and owns the tray icon. Entry points that may come from other threads
 * move to the main thread through main_: call waits for a Status, while invoke and post do not
 * wait. The windowing module and the web views are loaded on first need. Each window carries a
 * generation that goes up on every page commit. Replies and events addressed to an older
 * generation are dropped, so a new page never sees the answers meant for the one before it.
 */
#include "shell/gtk_shell.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "common/json_text.hpp"
#include "shell/own_environment.hpp"
#include "shell/page_server.hpp"
#include "shell/pixbuf.hpp"
#include "shell/window_signal.hpp"

namespace quillora::shell {

namespace {

// Given to load_web_views as the name of the bridge handler.
constexpr const char* kBridgeHandler = "quilloraIpc";

using ViewData = WindowSignalData<GtkShell>;

// Runs on a window's destroy signal; the weak owner turns it into a no-op once the shell is gone.
void on_window_destroy(GtkWidget*, gpointer data) {
  auto* view = static_cast<ViewData*>(data);
  if (auto shell = view->owner.lock()) shell->window_destroyed(view->label);
}

// For example, event "saved" with id 4 and an empty payload gives
// {"event":"saved","id":4,"payload":null}. The event name is escaped as a JSON string, but the
// payload text is inserted verbatim.
std::string record_text(const std::string& event, EventId id, const RawJson& payload) {
  return fmt::format(R"({{"event":{},"id":{},"payload":{}}})", json_string(event), id,
                     payload.text.empty() ? "null" : payload.text);
}

Status not_found(const std::string& label) {
  return std::unexpected(fmt::format("window {} not found", label));
}

}  // namespace

// Only stores its parts; no display, view or window is opened until one is first needed.
GtkShell::GtkShell(std::shared_ptr<const AppContext> context, std::shared_ptr<StateRegistry> states,
                   GApplication* application, ShellPlugins plugins, InvokeHandler handler,
                   std::vector<std::string> page_scripts)
    : context_(std::move(context)),
      states_(std::move(states)),
      application_(application),
      plugins_(plugins),
      invoke_handler_(std::move(handler)),
      page_scripts_(std::move(page_scripts)),
      deep_links_(context_->config.deep_link_schemes()) {}

// remove_own_files empties icon_dir_ as it removes the folder, so running it again after shutdown
// does nothing.
GtkShell::~GtkShell() { remove_own_files(); }

// ---- events ----

void GtkShell::emit(const std::string& event, const RawJson& payload) {
  // A default EventTarget has kind Any, so a native emit reaches every matching page listener and
  // every native listener.
  send_event(EventOrigin::Native, EventTarget{}, event, payload);
}

// The plugin's emit and emit_to: what a page raises.
void GtkShell::emit_to(const EventTarget& target, const std::string& event,
                       const RawJson& payload) {
  // With the Page origin, targets leaves out the native listeners of a native-only name.
  send_event(EventOrigin::Page, target, event, payload);
}

void GtkShell::send_event(EventOrigin origin, const EventTarget& target, const std::string& event,
                          const RawJson& payload) {
  // The lambda captures copies of the arguments and a strong reference, so it depends neither on
  // the caller's arguments nor on the caller keeping the shell alive.
  main_.invoke([self = shared_from_this(), origin, target, event, payload] {
    self->deliver_event(origin, target, event, payload);
  });
}

void GtkShell::deliver_event(EventOrigin origin, const EventTarget& target,
                             const std::string& event, const RawJson& payload) {
  // The matches are copied out under the registry's lock, so a listener that adds or removes
  // listeners while it runs does not change this round.
  const EventDeliveries deliveries = events_.targets(event, target, origin);
  for (const auto& [id, listener] : deliveries.pages)
    deliver_to_page(listener.window_label, listener.page_generation,
                    callback_script(listener.callback_id, record_text(event, id, payload)));
  for (const auto& [id, handler] : deliveries.natives) {
    // A listener that throws is logged and skipped; the remaining listeners still get the event.
    try {
      handler(EventRecord{event, id, payload.text.empty() ? "null" : payload.text});
    } catch (const std::exception& e) {
      fmt::print(stderr, "Listener of {} failed: {}\n", event, e.what());
    }
  }
}

EventId GtkShell::listen(const std::string& event, EventHandler handler) {
  return events_.add_native(event, std::move(handler));
}

void GtkShell::unlisten(EventId id) { events_.remove_native(id); }

EventId GtkShell::listen_page(const std::string& window_label, std::string event,
                              EventTarget target, std::uint64_t callback_id) {
  auto it = windows_.find(window_label);
  // The listener is stamped with the window's current generation, so deliver_to_page drops it
  // after the next page commit. An unknown label gets 0.
  const std::uint64_t generation = it == windows_.end() ? 0 : it->second.generation;
  return events_.add_page(
      PageListener{std::move(event), std::move(target), window_label, generation, callback_id});
}

void GtkShell::unlisten_page(const std::string& window_label, const std::string& event,
                             EventId id) {
  events_.remove_page(window_label, event, id);
}

void GtkShell::run_on_main_thread(std::function<void()> work) { main_.post(std::move(work)); }

void GtkShell::offer_deep_link(const std::vector<std::string>& args) {
  if (!plugins_.deep_link) return;
  if (auto url = deep_links_.offer(args)) emit(kDeepLinkEvent, RawJson::from(Json::array({*url})));
}

bool GtkShell::has_plugin(std::string_view facility) const {
  // "core" is always reported; names not listed here, single-instance among them, report false.
  if (facility == "core") return true;
  if (facility == "deep-link") return plugins_.deep_link;
  if (facility == "opener") return plugins_.opener;
  if (facility == "notification") return plugins_.notification;
  return false;
}

// ---- windows ----

bool GtkShell::has_window(const std::string& label) {
  auto found = main_.call<bool>(
      [&]() -> std::expected<bool, std::string> { return windows_.contains(label); });
  // A failed main-thread call is reported as no window.
  return found && *found;
}

Status GtkShell::create_window(const WindowConfig& config) {
  return main_.call<void>([&] { return create_window_now(config); });
}

Status GtkShell::show_window(const std::string& label) {
  return main_.call<void>([&]() -> Status {
    auto it = windows_.find(label);
    if (it == windows_.end()) return not_found(label);
    windowing_->show(it->second.window);
    return {};
  });
}

Status GtkShell::focus_window(const std::string& label) {
  return main_.call<void>([&]() -> Status {
    auto it = windows_.find(label);
    if (it == windows_.end()) return not_found(label);
    // Presenting would also restore a minimized window: that one is left as it is.
    if (windowing_->is_iconified(it->second.window)) return {};
    present(it->second.window);
    return {};
  });
}

std::expected<Windowing*, std::string> GtkShell::windowing() {
  // Loaded once. If loading fails, windowing_ stays null and the next call tries again. The
  // callback it is given removes the icon folder only if the shell still exists.
  if (!windowing_) {
    auto loaded = load_windowing([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->remove_own_files();
    });
    if (!loaded) return std::unexpected(loaded.error());
    windowing_ = *loaded;
  }
  return windowing_;
}

std::expected<WebViews*, std::string> GtkShell::web_views() {
  if (!web_views_) {
    // Web views need the display first; the display's error is passed on unchanged.
    if (auto display = windowing(); !display) return std::unexpected(display.error());
    // Pages are served from the packaged assets through serve_page under the page scheme, and the
    // shell is registered as the receiver of web-view events.
    auto loaded = load_web_views(WebViewSetup{
        std::string(kPageScheme), page_url("*"), page_scripts_, kBridgeHandler,
        [context = context_](const char* uri) { return serve_page(context->assets, uri); },
        std::static_pointer_cast<WebViewEvents>(shared_from_this())});
    if (!loaded) return std::unexpected(loaded.error());
    web_views_ = std::move(*loaded);
    // The window icon is only needed from the first window on.
    if (context_->default_window_icon)
      if (auto icon = pixbuf_from_image(context_->default_window_icon()))
        window_icon_ = std::move(*icon);
  }
  return web_views_.get();
}

Status GtkShell::create_window_now(const WindowConfig& config) {
  if (config.label.empty()) return std::unexpected(std::string("a window needs a label"));
  if (windows_.contains(config.label))
    return std::unexpected(fmt::format("a window labelled {} already exists", config.label));
  if (config.url.find(':') != std::string::npos)
    return std::unexpected(fmt::format("window url {} is not a packaged page", config.url));
  auto views = web_views();
  if (!views) {
    std::string error = fmt::format("cannot open window {}: {}", config.label, views.error());
    // The caller's line on standard error is not where a tray user looks.
    tell(fmt::format("{} cannot open its window", context_->package_info.name), error);
    return std::unexpected(std::move(error));
  }
  GtkWidget* view = (*views)->new_view(config.label);
  GtkWidget* window =
      windowing_->new_window(config.title, config.width, config.height, window_icon_.get(), view);
  // Each window holds the application until it is destroyed: closing the last one ends the loop.
  g_application_hold(application_);
  // Connected before the window is stored; the destroy handler later erases the label and releases
  // the hold.
  connect_window_signal(window, "destroy", on_window_destroy, weak_from_this(), config.label);
  windows_[config.label] = Window{window, view, 0};
  (*views)->load(view, page_url(config.url.empty() ? "index.html" : config.url));
  windowing_->show_all(window);
  present(window);
  // The hook is cleared before it is called, so it runs at most once.
  if (first_window_hook_) std::exchange(first_window_hook_, nullptr)();
  // A window made after a web process ended gives back the hold that web_process_ended took. From
  // then on, this window's own hold keeps the loop running.
  if (std::exchange(held_for_lost_window_, false)) g_application_release(application_);
  return {};
}

void GtkShell::set_activation(Activation activation) {
  activation_ = std::move(activation);
  // The time is recorded so that present can ignore an old activation.
  activation_at_ = std::chrono::steady_clock::now();
}

void GtkShell::present(GtkWidget* window) {
  Activation activation = std::exchange(activation_, {});
  // An activation serves at most one present, and only within 30 seconds. A window opened 40
  // seconds after the activation was set is presented with an empty one.
  if (std::chrono::steady_clock::now() - activation_at_ > std::chrono::seconds(30)) activation = {};
  windowing_->present(window, activation);
}

void GtkShell::page_committed(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  ++it->second.generation;  // answers and events meant for the previous page are dropped
  // The old page's listeners go with it; the new page registers its own.
  events_.drop_window(label);
}

void GtkShell::web_process_ended(const std::string& label, const std::string& why) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  const std::string error = fmt::format("window {} closed: {}", label, why);
  fmt::print(stderr, "{}\n", error);
  tell(fmt::format("{} closed its window", context_->package_info.name), error);
  // Not the user's close: the program goes on (tray only), and the next request opens a new one.
  if (!std::exchange(held_for_lost_window_, true)) g_application_hold(application_);
  GtkWidget* window = it->second.window;
  // Not from inside the view's own signal.
  main_.post([self = shared_from_this(), label, window] {
    auto found = self->windows_.find(label);
    // A new window may have taken the label before this runs, so only the same widget is
    // destroyed.
    if (found != self->windows_.end() && found->second.window == window)
      self->windowing_->destroy(window);
  });
}

void GtkShell::window_destroyed(const std::string& label) {
  // erase returns 1 only for a known window, so each hold taken in create_window_now is released
  // once.
  if (windows_.erase(label)) g_application_release(application_);
  events_.drop_window(label);
}

std::optional<std::expected<Json, std::string>> GtkShell::window_query(
    const std::string& query, const std::string& caller_label, const Json& args) {
  std::string label = caller_label;
  // A text `label` in args picks a window other than the caller's.
  if (args.is_object() && args.contains("label") && args.at("label").is_string())
    label = args.at("label");
  std::vector<WindowRef> all;
  if (!windowing_) return std::nullopt;  // no window has ever been made
  for (const auto& [l, w] : windows_)
    all.push_back(WindowRef{l, reinterpret_cast<GtkWindow*>(w.window), w.view});
  const WindowRef* target = nullptr;
  // target stays null when no window has that label; the module decides what to answer then.
  for (const auto& ref : all)
    if (ref.label == label) target = &ref;
  return windowing_->window_query(query, target, all);
}

// ---- the page bridge ----

void GtkShell::handle_page_message(const std::string& label, const std::string& text) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  const std::optional<std::string> uri = web_views_->uri(it->second.view);
  // Only messages from a page with the local scheme are handled; a window that has navigated
  // elsewhere is refused and logged.
  if (!is_local_page(uri ? uri->c_str() : nullptr)) {
    fmt::print(stderr, "Refused a bridge message from {}\n", uri ? *uri : "an unknown page");
    return;
  }
  auto call = parse_bridge_message(text);
  if (!call) {
    // A message with a readable id gets a rejection the page can wait on. Without an id there is
    // no call to answer, so the message is only logged.
    if (call.error().id)
      responder_for(label, it->second.generation, *call.error().id).reject(call.error().message);
    else
      fmt::print(stderr, "Dropped a bridge message: {}\n", call.error().message);
    return;
  }
  dispatch(label, std::move(*call));
}

void GtkShell::dispatch(const std::string& label, BridgeCall call) {
  const Responder responder = responder_for(label, windows_.at(label).generation, call.id);
  try {
    if (call.cmd.starts_with("plugin:")) {
      // plugin: commands go through the permission check for this window label; application
      // commands go to invoke_handler_ without that check.
      if (!context_->permissions->allows(call.cmd, label, true))
        return responder.reject(fmt::format("Command {} not allowed by ACL", call.cmd));
      if (!dispatch_plugin(*this, PluginCall{call.cmd, std::move(call.args), label, responder}))
        responder.reject(fmt::format("Command {} not found", call.cmd));
      return;
    }
    const Invocation invocation{call.cmd, std::move(call.args), responder,
                                AppHandle(shared_from_this())};
    // A missing handler, or one that returns false, is answered as an unknown command.
    if (!invoke_handler_ || !invoke_handler_(invocation))
      responder.reject(fmt::format("Command {} not found", call.cmd));
  } catch (const std::exception& e) {
    // Exceptions from either path become a rejection that names the command.
    responder.reject(fmt::format("Command {} failed: {}", call.cmd, e.what()));
  }
}

Responder GtkShell::responder_for(const std::string& label, std::uint64_t generation,
                                  std::uint64_t call_id) {
  // The flag lives in the closure and is shared by its copies, so the first answer wins and any
  // later ones are ignored.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return Responder(
      [weak = weak_from_this(), label, generation, call_id, answered](bool ok, std::string json) {
        if (answered->exchange(true)) return;  // a call is settled once
        // The weak reference means a reply that arrives after the shell is gone is dropped.
        auto self = weak.lock();
        if (!self) return;
        // The reply script is built on the calling thread; the page itself is touched only on the
        // main thread.
        self->main_.invoke([self, label, generation, script = reply_script(call_id, ok, json)] {
          self->deliver_to_page(label, generation, script);
        });
      });
}

void GtkShell::deliver_to_page(const std::string& label, std::uint64_t generation,
                               const std::string& script) {
  auto it = windows_.find(label);
  // The script is dropped when the window is gone or has committed a new page since. For example,
  // a reply addressed to generation 2 is dropped after a navigation has made it 3.
  if (it == windows_.end() || it->second.generation != generation) return;
  web_views_->run_script(it->second.view, script);
}

// ---- opener and notifications ----

Status GtkShell::launch_url(const std::string& url) {
  GError* raw = nullptr;
  // The display's launch context gives the browser its startup notification or activation
  // token; without a display the URL still opens.
  (void)windowing();
  const GObjectPtr<GAppLaunchContext> context = user_launch_context();
  // raw is set only when the launch fails, and GErrorPtr then frees it.
  if (!g_app_info_launch_default_for_uri(url.c_str(), context.get(), &raw)) {
    GErrorPtr error(raw);
    return std::unexpected(fmt::format("cannot open {}: {}", url, error_text(raw)));
  }
  return {};
}

Status GtkShell::open_url(const std::string& url) {
  // The launch runs on the main thread, where the display module lives.
  return main_.call<void>([&] { return launch_url(url); });
}

void GtkShell::start_notifications(std::shared_ptr<DesktopNotifier> notifier) {
  notifier_ = std::move(notifier);
}

void GtkShell::notify(const std::string& title, const std::string& body, const std::string& icon,
                      std::function<void(const Status&)> done) {
  // Without a notifier, done still runs, with an error.
  if (!notifier_) return done(std::unexpected(std::string("notifications are not set up")));
  notifier_->show(
      DesktopNotification{
          context_->package_info.name, context_->config.identifier, title, body, icon, false, {}},
      [done = std::move(done)](const NotifierResult& shown) {
        // done is called once, with either success or the notifier's error.
        if (shown) return done({});
        done(std::unexpected(fmt::format("cannot show the notification: {}", shown.error())));
      });
}

void GtkShell::tell(const std::string& title, const std::string& body) {
  // A notice the caller does not wait for, using the application's identifier as its icon;
  // failures are ignored.
  notify(title, body, context_->config.identifier, [](const Status&) {});
}

void GtkShell::close_notifications(std::function<void(const Status&)> done) {
  // The notifier is read on the main thread; if none is set there is nothing to close, which
  // counts as success.
  main_.invoke([self = shared_from_this(), done = std::move(done)]() mutable {
    if (!self->notifier_) return done({});
    self->notifier_->clear(
        self->context_->config.identifier, [done = std::move(done)](const NotifierResult& closed) {
          if (closed) return done({});
          done(std::unexpected(fmt::format("cannot close the notification: {}", closed.error())));
        });
  });
}

// ---- tray ----

Tray* GtkShell::find_tray(const std::string& id) {
  // Only one tray exists, so any other id finds nothing.
  return tray_ && tray_->id() == id ? tray_.get() : nullptr;
}

Status GtkShell::create_tray(TrayConfig config) {
  return main_.call<void>([&]() -> Status {
    if (tray_) return std::unexpected(fmt::format("a tray icon ({}) already exists", tray_->id()));
    // Without a folder for its icon files the tray still shows, with the themed icon.
    auto dir =
        icon_dir_.empty() ? make_icon_dir() : std::expected<std::string, std::string>(icon_dir_);
    // A folder once made is kept in icon_dir_, reused by later trays and removed at the end.
    if (dir) icon_dir_ = *dir;
    auto tray = Tray::create(std::move(config), std::move(dir), context_->config.identifier,
                             weak_from_this(), [weak = weak_from_this()](Activation activation) {
                               if (auto self = weak.lock()) self->set_activation(activation);
                             });
    if (!tray) return std::unexpected(tray.error());
    tray_ = std::move(*tray);
    return {};
  });
}

bool GtkShell::has_tray(const std::string& id) {
  auto found = main_.call<bool>(
      [&]() -> std::expected<bool, std::string> { return find_tray(id) != nullptr; });
  return found && *found;
}

template <class F>
Status GtkShell::on_tray(const std::string& id, F&& change) {
  // change runs on the main thread while the caller waits for the Status, which is why the lambdas
  // may capture the caller's locals by reference.
  return main_.call<void>([&]() -> Status {
    Tray* tray = find_tray(id);
    if (!tray) return std::unexpected(fmt::format("tray icon {} not found", id));
    return change(*tray);
  });
}

Status GtkShell::set_tray_menu(const std::string& id, Menu menu) {
  return on_tray(id, [&](Tray& tray) { return tray.set_menu(menu); });
}

Status GtkShell::set_tray_icon(const std::string& id, Image icon) {
  return on_tray(id, [&](Tray& tray) { return tray.set_icon(icon); });
}

Status GtkShell::set_tray_tooltip(const std::string& id, const std::string& tooltip) {
  return on_tray(id, [&](Tray& tray) { return tray.set_tooltip(tooltip); });
}

void GtkShell::shutdown() {
  main_.close();
  // The tray is released before its icon folder is removed.
  tray_.reset();
  remove_own_files();
}

void GtkShell::remove_own_files() {
  // exchange empties icon_dir_, so a second call does nothing.
  if (!icon_dir_.empty()) remove_icon_dir(std::exchange(icon_dir_, {}));
}

}  // namespace quillora::shell
