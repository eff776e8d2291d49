#pragma once
// A StatusNotifierItem and the com.canonical.dbusmenu menu it points to, exported on the session
// bus with GDBus alone: no GTK widget, so a tray-only process never loads GTK's theme. Main
// thread (the default main context) only; no call waits on the bus.
//
// The item owns the name org.kde.StatusNotifierItem-<pid>-<n> and registers it with the
// org.kde.StatusNotifierWatcher asynchronously, again whenever the watcher's name gets a new owner
// (a panel restart). Without a watcher it waits for one.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gnome/glib_ptr.hpp"
#include "shell/activation.hpp"

namespace quillora::shell {

class StatusNotifierItem {
 public:
  static constexpr const char* kItemPath = "/StatusNotifierItem";
  static constexpr const char* kMenuPath = "/MenuBar";

  struct Entry {
    std::string id;  // what a click hands back
    std::string label;
    bool enabled = true;
    bool separator = false;
  };
  // A host's click on an entry, with the click's time and the activation token the host gave
  // before it, if any (the token goes with this one click).
  using OnClick = std::function<void(const std::string& entry_id, Activation activation)>;

  StatusNotifierItem(std::string id, OnClick on_click);
  // Says "Passive" to the host, then leaves the bus.
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  [[nodiscard]] const std::string& bus_name() const { return bus_name_; }
  [[nodiscard]] bool has_icon() const { return !icon_name_.empty(); }

  void set_menu(const std::vector<Entry>& entries);
  // `theme_path`: the folder the host finds `name`.png in; empty for a themed icon.
  void set_icon(const std::string& name, const std::string& theme_path);
  void set_title(const std::string& title);  // the title and the tooltip's text

 private:
  struct MenuEntry {
    std::int32_t dbus_id = 0;
    Entry entry;
  };

  static void on_bus(GObject* source, GAsyncResult* result, gpointer self);
  static void on_name_acquired(GDBusConnection*, const char*, gpointer self);
  static void on_name_lost(GDBusConnection* bus, const char* name, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const char*, const char* owner, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const char*, gpointer self);
  static void on_registered(GObject* source, GAsyncResult* result, gpointer self);
  static void on_item_call(GDBusConnection*, const char*, const char*, const char*,
                           const char* method, GVariant* args, GDBusMethodInvocation* invocation,
                           gpointer self);
  static GVariant* on_item_property(GDBusConnection*, const char*, const char*, const char*,
                                    const char* name, GError** error, gpointer self);
  static void on_menu_call(GDBusConnection*, const char*, const char*, const char*,
                           const char* method, GVariant* args, GDBusMethodInvocation* invocation,
                           gpointer self);
  static GVariant* on_menu_property(GDBusConnection*, const char*, const char*, const char*,
                                    const char* name, GError** error, gpointer self);

  void export_on(GDBusConnection* bus);
  void register_with_watcher();
  void item_changed(std::initializer_list<const char*> signals,
                    std::initializer_list<const char*> properties);
  GVariant* item_property(const char* name) const;
  GVariant* tooltip() const;
  [[nodiscard]] const MenuEntry* find(std::int32_t dbus_id) const;
  GVariant* entry_properties(const MenuEntry& entry, const char* const* names) const;
  GVariant* root_layout(std::int32_t depth, const char* const* names) const;
  // Runs the clicks after the reply; the handler may destroy this item.
  void run_clicks(std::vector<std::pair<std::string, std::uint32_t>> clicks);

  std::string id_;
  OnClick on_click_;
  std::string bus_name_;
  std::string title_;
  std::string icon_name_;
  std::string icon_theme_path_;
  std::string status_ = "Active";
  std::vector<MenuEntry> entries_;
  std::uint32_t revision_ = 0;
  std::int32_t next_dbus_id_ = 1;
  std::string token_;  // from ProvideXdgActivationToken, for the next click

  GObjectPtr<GCancellable> cancellable_;
  GSource* export_source_ = nullptr;
  GObjectPtr<GDBusConnection> bus_;
  unsigned item_registration_ = 0;
  unsigned menu_registration_ = 0;
  unsigned name_owner_ = 0;
  unsigned watcher_watch_ = 0;
  bool watcher_present_ = false;
  // The registration goes out with the name's request, not after its grant: the bus daemon
  // handles the request first, so the watcher finds the name owned; a start saves a round trip.
  enum class Registration { None, Sent, Done } registration_ = Registration::None;
  unsigned watcher_generation_ = 0;  // how often the watcher went away
  unsigned sent_generation_ = 0;     // the watcher the registration out was sent to
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillora::shell
