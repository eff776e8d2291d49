#pragma once
// The application handle: the one way the core reaches the window shell. Copyable and usable
// from any thread; every GTK operation behind it is carried to the main thread by the shell.
// Nothing here includes a GUI header, so tests put a fake shell behind the same handle.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app_shell/image.hpp"
#include "app_shell/managed_state.hpp"

namespace quillora {

using Json = nlohmann::json;

// A JSON value kept as text, so that records written in declaration order reach the page as
// written (an in-memory object would sort its keys).
struct RawJson {
  std::string text;
  static RawJson from(const Json& value) { return RawJson{value.dump()}; }
  static RawJson null() { return RawJson{"null"}; }
  static RawJson string(std::string_view s) { return RawJson{Json(s).dump()}; }
};

// What a listener receives: the event's name, its id and its payload as JSON text.
struct EventRecord {
  std::string event;
  std::uint64_t id = 0;
  std::string payload;
};

using EventId = std::uint64_t;
using EventHandler = std::function<void(const EventRecord&)>;

struct MenuItem {
  std::string id;  // empty for a separator
  std::string text;
  bool enabled = true;
  bool separator = false;
};

struct Menu {
  std::vector<MenuItem> items;
};

class AppHandle;
using MenuEventHandler = std::function<void(const AppHandle&, const std::string& item_id)>;

struct TrayConfig {
  std::string id;
  Image icon;
  std::string tooltip;
  Menu menu;
  bool menu_on_left_click = true;
  MenuEventHandler on_menu_event;
};

struct WindowConfig {
  std::string label;
  std::string url;  // a page of the packaged assets, such as "index.html"
  std::string title;
  int width = 800;  // inner size in logical pixels
  int height = 600;
};

using Status = std::expected<void, std::string>;

// The shell side of the handle. The GTK shell lives in src/shell; tests use a fake.
class AppShell {
 public:
  virtual ~AppShell() = default;

  virtual StateRegistry& states() = 0;

  // Delivers the event to every page listener and to every native listener.
  virtual void emit(const std::string& event, const RawJson& payload) = 0;
  // Native listener on the application (not on a window). Handlers run on the main thread.
  virtual EventId listen(const std::string& event, EventHandler handler) = 0;
  virtual void unlisten(EventId id) = 0;

  // Queues `work` for the main thread and returns at once.
  virtual void run_on_main_thread(std::function<void()> work) = 0;

  virtual bool has_window(const std::string& label) = 0;
  virtual Status create_window(const WindowConfig& config) = 0;
  virtual Status show_window(const std::string& label) = 0;
  virtual Status focus_window(const std::string& label) = 0;

  // Opens the URL with the desktop's default handler (no scope check: native callers only).
  virtual Status open_url(const std::string& url) = 0;

  // Closes every notification of the shell's notification facility that is still open, without
  // waiting for the notification service; `done` gets its answer on the main thread.
  virtual void close_notifications(std::function<void(const Status&)> done) = 0;

  virtual Status create_tray(TrayConfig config) = 0;
  virtual bool has_tray(const std::string& id) = 0;
  virtual Status set_tray_menu(const std::string& id, Menu menu) = 0;
  virtual Status set_tray_icon(const std::string& id, Image icon) = 0;
  virtual Status set_tray_tooltip(const std::string& id, const std::string& tooltip) = 0;
};

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppShell> shell) : shell_(std::move(shell)) {}

  template <class T>
  void manage(std::shared_ptr<T> value) const {
    shell_->states().manage<T>(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return shell_->states().state<T>();
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return shell_->states().try_state<T>();
  }

  void emit(const std::string& event, const RawJson& payload) const {
    shell_->emit(event, payload);
  }
  void emit(const std::string& event, const Json& payload) const {
    shell_->emit(event, RawJson::from(payload));
  }
  EventId listen(const std::string& event, EventHandler handler) const {
    return shell_->listen(event, std::move(handler));
  }
  void unlisten(EventId id) const { shell_->unlisten(id); }
  void run_on_main_thread(std::function<void()> work) const {
    shell_->run_on_main_thread(std::move(work));
  }

  bool has_window(const std::string& label) const { return shell_->has_window(label); }
  Status create_window(const WindowConfig& config) const { return shell_->create_window(config); }
  Status show_window(const std::string& label) const { return shell_->show_window(label); }
  Status focus_window(const std::string& label) const { return shell_->focus_window(label); }
  Status open_url(const std::string& url) const { return shell_->open_url(url); }
  void close_notifications(std::function<void(const Status&)> done) const {
    shell_->close_notifications(std::move(done));
  }

  Status create_tray(TrayConfig config) const { return shell_->create_tray(std::move(config)); }
  bool has_tray(const std::string& id) const { return shell_->has_tray(id); }
  Status set_tray_menu(const std::string& id, Menu menu) const {
    return shell_->set_tray_menu(id, std::move(menu));
  }
  Status set_tray_icon(const std::string& id, Image icon) const {
    return shell_->set_tray_icon(id, std::move(icon));
  }
  Status set_tray_tooltip(const std::string& id, const std::string& tooltip) const {
    return shell_->set_tray_tooltip(id, tooltip);
  }

  AppShell& shell() const { return *shell_; }

 private:
  std::shared_ptr<AppShell> shell_;
};

}  // namespace quillora
