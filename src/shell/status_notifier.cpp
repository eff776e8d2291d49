/*
 * Publishes a tray icon on the session bus as a StatusNotifierItem object with a dbusmenu object
 * beside it. It owns a per-process bus name and registers that name with the watcher whenever one
 * is present. Setters store state and emit change signals only once the item object is exported,
 * and D-Bus callbacks read that state to answer property and layout queries. Menu clicks collected
 * in an Event call are answered first, then passed to the click handler together with any
 * activation token the host supplied. The shared cancellable and the alive flag keep callbacks
 * from touching an item that has been destroyed.
 */
#include "shell/status_notifier.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "gnome/session_bus.hpp"
#include "shell/status_notifier_interfaces.hpp"

namespace quillora::shell {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

bool wanted(const char* const* names, const char* name) {
  // A null or empty name list means all properties, as dbusmenu requests use it; otherwise only
  // the listed names are included.
  return !names || !*names || g_strv_contains(names, name);
}

void unknown_id(GDBusMethodInvocation* invocation, std::int32_t id) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                        "no menu entry with id %d", id);
}

using VariantPtr = Owned<GVariant, g_variant_unref>;
using StrvPtr = Owned<gchar*, g_strfreev>;

// An empty pixmap array, used for every *Pixmap property and for the tooltip's image, so hosts
// rely on IconName alone.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Counts per process, so two items in one process get different bus names, e.g.
// "org.kde.StatusNotifierItem-1234-1" and then "-2".
unsigned next_item_number() {
  static unsigned n = 0;
  return ++n;
}

}  // namespace

StatusNotifierItem::StatusNotifierItem(std::string id, OnClick on_click)
    : id_(std::move(id)),
      on_click_(std::move(on_click)),
      bus_name_(fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), next_item_number())),
      cancellable_(g_cancellable_new()) {
  // The application's connection, once it is registered, is the session bus already open:
  // taking it spares the round trip through GLib's thread pool that g_bus_get makes even then.
  // It is exported from the main loop, once the maker has set the icon, title and menu: a
  // change made before then needs no signal, as no host knows the item yet.
  if (shared_session_bus()) {
    // The idle source runs on the thread's default context after the constructor returns. It is
    // kept in export_source_ so the destructor can cancel it if it has not run yet.
    export_source_ = g_idle_source_new();
    g_source_set_priority(export_source_, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        export_source_,
        [](gpointer self) -> gboolean {
          auto* item = static_cast<StatusNotifierItem*>(self);
          // Clearing the field first keeps the destructor from destroying a source that has
          // already run. export_on then stores the released bus in bus_.
          g_source_unref(std::exchange(item->export_source_, nullptr));
          item->export_on(shared_session_bus().release());
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(export_source_, g_main_context_get_thread_default());
  } else {
    // Without a shared bus the connection is fetched asynchronously; the destructor cancels
    // cancellable_ so that on_bus never reaches a destroyed item.
    g_bus_get(G_BUS_TYPE_SESSION, cancellable_.get(), on_bus, this);
  }
}

StatusNotifierItem::~StatusNotifierItem() {
  *alive_ = false;
  // A pending export is destroyed, so its callback never runs on the freed item.
  if (export_source_) {
    g_source_destroy(export_source_);
    g_source_unref(export_source_);
  }
  // Cancelling makes a pending bus fetch or watcher registration finish with CANCELLED, and both
  // callbacks return on that without reading the item.
  g_cancellable_cancel(cancellable_.get());
  if (watcher_watch_) g_bus_unwatch_name(watcher_watch_);
  // Going Passive comes before the name and objects are released, because item_changed emits
  // nothing once the item is gone; hosts can then hide the icon.
  if (bus_) {
    status_ = "Passive";
    item_changed({"NewStatus"}, {"Status"});
  }
  if (name_owner_) g_bus_unown_name(name_owner_);
  if (item_registration_) g_dbus_connection_unregister_object(bus_.get(), item_registration_);
  if (menu_registration_) g_dbus_connection_unregister_object(bus_.get(), menu_registration_);
}

void StatusNotifierItem::on_bus(GObject*, GAsyncResult* result, gpointer self) {
  GError* raw = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, &raw));
  GErrorPtr error(raw);
  // A cancelled fetch means the item was destroyed, so no member is read.
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // self is gone
  if (!bus) {
    fmt::print(stderr, "The tray icon has no session bus: {}\n", error_text(error.get()));
    return;
  }
  static_cast<StatusNotifierItem*>(self)->export_on(bus.release());
}

void StatusNotifierItem::export_on(GDBusConnection* bus) {
  bus_.reset(bus);
  // Static, so the same tables serve every registration. The property setters are null, so hosts
  // cannot write any property.
  static const GDBusInterfaceVTable item_vtable{on_item_call, on_item_property, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable{on_menu_call, on_menu_property, nullptr, {}};
  GError* raw = nullptr;
  item_registration_ = g_dbus_connection_register_object(
      bus, kItemPath, status_notifier_interface(kItemInterface), &item_vtable, this, nullptr, &raw);
  // The menu is registered only after the item succeeds, and raw holds whichever error stopped the
  // pair. A failed item registration leaves both ids zero, so item_changed and set_menu emit
  // nothing.
  if (item_registration_)
    menu_registration_ =
        g_dbus_connection_register_object(bus, kMenuPath, status_notifier_interface(kMenuInterface),
                                          &menu_vtable, this, nullptr, &raw);
  if (GErrorPtr error(raw); error) {
    // Another item of this process holds the paths: only one tray icon is made.
    fmt::print(stderr, "The tray icon cannot be exported: {}\n", error_text(error.get()));
    return;
  }
  // Name ownership and the watcher watch start together, and their callbacks can arrive in either
  // order. The Registration state keeps a second call from going out while one is still pending.
  name_owner_ = g_bus_own_name_on_connection(bus, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                             on_name_acquired, on_name_lost, this, nullptr);
  watcher_watch_ =
      g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     on_watcher_appeared, on_watcher_vanished, this, nullptr);
  // Sent behind the name's request on the same connection, before either answer: when there
  // is no watcher yet, it fails quietly and the watch registers the item once one appears.
  register_with_watcher();
}

void StatusNotifierItem::on_name_acquired(GDBusConnection*, const char*, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  // Re-registers only when a watcher is already known. While the first call is still out, or
  // already done, register_with_watcher does nothing.
  if (item->watcher_present_) item->register_with_watcher();
}

void StatusNotifierItem::on_name_lost(GDBusConnection* bus, const char* name, gpointer) {
  // Also called when the connection closes; then there is nothing to say.
  if (bus && !g_dbus_connection_is_closed(bus))
    fmt::print(stderr, "The tray icon lost its bus name {}\n", name);
}

void StatusNotifierItem::on_watcher_appeared(GDBusConnection*, const char*, const char*,
                                             gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->watcher_present_ = true;
  // Leaves a registration that is Sent or Done as it is; on_registered retries when the answer
  // comes from an older watcher.
  item->register_with_watcher();
}

void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const char*, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  item->watcher_present_ = false;
  // The next watcher knows nothing of this item; a registration still out is for the old one.
  ++item->watcher_generation_;
  // A registration still Sent stays Sent so that no second call goes out; its answer carries the
  // old generation and resets the state to None.
  if (item->registration_ == Registration::Done) item->registration_ = Registration::None;
}

void StatusNotifierItem::register_with_watcher() {
  // At most one registration is out at a time: Sent blocks new calls until on_registered sets Done
  // or None.
  if (registration_ != Registration::None) return;
  registration_ = Registration::Sent;
  // The generation at send time lets on_registered tell whether the watcher that answers is still
  // the current one.
  sent_generation_ = watcher_generation_;
  // No auto-start: a watcher that the desktop does not run is waited for, never started.
  g_dbus_connection_call(bus_.get(), kWatcherName, kWatcherPath, kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable_.get(),
                         on_registered, this);
}

void StatusNotifierItem::on_registered(GObject* source, GAsyncResult* result, gpointer self) {
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
  if (reply) g_variant_unref(reply);
  GErrorPtr error(raw);
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // self is gone
  auto* item = static_cast<StatusNotifierItem*>(self);
  // E.g. sent at generation 2; the watcher vanishes (generation 3) and a new one appears while the
  // call is out. current is then false, the state returns to None, and the call below is repeated
  // for the new watcher.
  const bool current = item->sent_generation_ == item->watcher_generation_;
  item->registration_ = !error && current ? Registration::Done : Registration::None;
  // A missing watcher is the expected failure while none runs yet; it is not logged, and the name
  // watch registers the item later.
  const bool no_watcher =
      g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
  // Other errors are logged and not retried here, leaving None until a watcher appears or the name
  // is acquired.
  if (error && !no_watcher) {
    fmt::print(stderr, "The tray watcher did not take the tray icon: {}\n",
               error_text(error.get()));
    return;
  }
  // A watcher that came, or came anew, while the call was out found it sent and waits for it.
  if (item->registration_ == Registration::None && item->watcher_present_)
    item->register_with_watcher();
}

void StatusNotifierItem::item_changed(std::initializer_list<const char*> signals,
                                      std::initializer_list<const char*> properties) {
  // Nothing is emitted before the item object is exported; hosts read the current properties when
  // they first query it.
  if (!item_registration_) return;
  for (const char* signal : signals) {
    // Only NewStatus and NewIconThemePath carry an argument, the new value; every other signal is
    // sent without a body.
    GVariant* args = std::strcmp(signal, "NewStatus") == 0 ? g_variant_new("(s)", status_.c_str())
                     : std::strcmp(signal, "NewIconThemePath") == 0
                         ? g_variant_new("(s)", icon_theme_path_.c_str())
                         : nullptr;
    g_dbus_connection_emit_signal(bus_.get(), nullptr, kItemPath, kItemInterface, signal, args,
                                  nullptr);
  }
  // PropertiesChanged carries the current values of the listed properties, read through
  // item_property, and an empty invalidated list.
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  for (const char* name : properties)
    g_variant_builder_add(&changed, "{sv}", name, item_property(name));
  g_dbus_connection_emit_signal(
      bus_.get(), nullptr, kItemPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
      g_variant_new("(sa{sv}@as)", kItemInterface, &changed, g_variant_new_strv(nullptr, 0)),
      nullptr);
}

void StatusNotifierItem::set_menu(const std::vector<Entry>& entries) {
  entries_.clear();
  // Ids are never reused: a click on an entry of an older menu is an unknown id, not another
  // entry's.
  for (const auto& entry : entries) entries_.push_back({next_dbus_id_++, entry});
  // The revision rises with every menu. LayoutUpdated with parent 0 tells hosts to fetch the whole
  // layout again through GetLayout, which reports this revision.
  ++revision_;
  if (menu_registration_)
    g_dbus_connection_emit_signal(bus_.get(), nullptr, kMenuPath, kMenuInterface, "LayoutUpdated",
                                  g_variant_new("(ui)", revision_, 0), nullptr);
}

void StatusNotifierItem::set_icon(const std::string& name, const std::string& theme_path) {
  // Compared before the assignment, to decide whether the theme path signal and property are sent
  // too.
  const bool new_path = theme_path != icon_theme_path_;
  icon_name_ = name;
  icon_theme_path_ = theme_path;
  if (new_path)
    item_changed({"NewIconThemePath", "NewIcon"}, {"IconName", "IconThemePath"});
  else
    item_changed({"NewIcon"}, {"IconName"});
}

void StatusNotifierItem::set_title(const std::string& title) {
  title_ = title;
  // The tooltip is built from the title, so both are announced together.
  item_changed({"NewTitle", "NewToolTip"}, {"Title", "ToolTip"});
}

// The tooltip is (icon name, pixmaps, title, description), and only the title is filled.
GVariant* StatusNotifierItem::tooltip() const {
  return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), title_.c_str(), "");
}

// Returns a new floating variant, or null for an unknown name. on_item_property turns null into
// UnknownProperty, and item_changed must pass only names handled here.
GVariant* StatusNotifierItem::item_property(const char* name) const {
  const std::string_view n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(id_.c_str());
  if (n == "Title") return g_variant_new_string(title_.c_str());
  if (n == "Status") return g_variant_new_string(status_.c_str());
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconName") return g_variant_new_string(icon_name_.c_str());
  if (n == "IconThemePath") return g_variant_new_string(icon_theme_path_.c_str());
  if (n == "ToolTip") return tooltip();
  if (n == "ItemIsMenu") return g_variant_new_boolean(TRUE);
  if (n == "Menu") return g_variant_new_object_path(kMenuPath);
  // The suffix checks come after the exact names, so IconName is already answered. E.g.
  // "AttentionIconPixmap" gets an empty array and "OverlayIconName" an empty string.
  if (n.ends_with("Pixmap")) return no_pixmaps();
  if (n.ends_with("Name")) return g_variant_new_string("");  // overlay, attention, movie
  return nullptr;
}

GVariant* StatusNotifierItem::on_item_property(GDBusConnection*, const char*, const char*,
                                               const char*, const char* name, GError** error,
                                               gpointer self) {
  GVariant* value = static_cast<StatusNotifierItem*>(self)->item_property(name);
  if (!value)
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return value;
}

void StatusNotifierItem::on_item_call(GDBusConnection*, const char*, const char*, const char*,
                                      const char* method, GVariant* args,
                                      GDBusMethodInvocation* invocation, gpointer self) {
  // The menu opens on any click (ItemIsMenu): Activate and the rest have nothing to do.
  if (std::strcmp(method, "ProvideXdgActivationToken") == 0) {
    // The token is kept for the next click's Activation, which takes it and leaves it empty.
    const char* token = nullptr;
    g_variant_get(args, "(&s)", &token);
    static_cast<StatusNotifierItem*>(self)->token_ = token;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* StatusNotifierItem::on_menu_property(GDBusConnection*, const char*, const char*,
                                               const char*, const char* name, GError** error,
                                               gpointer) {
  const std::string_view n = name;
  // dbusmenu protocol version 3; the menu object's own properties are fixed.
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

// Linear search; returns null for any id not in the current menu.
const StatusNotifierItem::MenuEntry* StatusNotifierItem::find(std::int32_t dbus_id) const {
  for (const auto& entry : entries_)
    if (entry.dbus_id == dbus_id) return &entry;
  return nullptr;
}

// Builds one entry's a{sv}, holding only the requested names; a separator gets an empty label.
GVariant* StatusNotifierItem::entry_properties(const MenuEntry& menu_entry,
                                               const char* const* names) const {
  const Entry& entry = menu_entry.entry;
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  // A value that is left out is sunk and released, because each value is created floating before
  // the filter.
  const auto add = [&](const char* name, GVariant* value) {
    if (wanted(names, name))
      g_variant_builder_add(&props, "{sv}", name, value);
    else
      g_variant_unref(g_variant_ref_sink(value));
  };
  add("type", g_variant_new_string(entry.separator ? "separator" : "standard"));
  add("label", g_variant_new_string(entry.separator ? "" : entry.label.c_str()));
  add("enabled", g_variant_new_boolean(entry.enabled));
  add("visible", g_variant_new_boolean(TRUE));
  return g_variant_builder_end(&props);
}

// The root has id 0 and children-display "submenu". Depth 0 leaves out the children; any other
// depth, -1 included, lists every entry with an empty child list of its own.
GVariant* StatusNotifierItem::root_layout(std::int32_t depth, const char* const* names) const {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  if (wanted(names, "children-display"))
    g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (depth != 0)
    for (const auto& entry : entries_)
      g_variant_builder_add(
          &children, "v",
          g_variant_new("(i@a{sv}@av)", entry.dbus_id, entry_properties(entry, names),
                        g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0)));
  return g_variant_new("(ia{sv}av)", 0, &props, &children);
}

void StatusNotifierItem::on_menu_call(GDBusConnection*, const char*, const char*, const char*,
                                      const char* method, GVariant* args,
                                      GDBusMethodInvocation* invocation, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  const std::string_view m = method;
  // Parent 0 is the root. Any other parent must be an entry of the current menu, whose layout has
  // no children.
  if (m == "GetLayout") {
    std::int32_t parent = 0, depth = 0;
    gchar** raw_names = nullptr;
    g_variant_get(args, "(ii^as)", &parent, &depth, &raw_names);
    const StrvPtr names(raw_names);
    GVariant* layout = nullptr;
    if (parent == 0) {
      layout = item->root_layout(depth, names.get());
    } else if (const MenuEntry* entry = item->find(parent)) {
      layout =
          g_variant_new("(i@a{sv}@av)", entry->dbus_id, item->entry_properties(*entry, names.get()),
                        g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
    } else {
      // An unknown parent is answered with InvalidArgs, e.g. when a host still asks for an entry
      // of a menu that has since been replaced.
      return unknown_id(invocation, parent);
    }
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(u@(ia{sv}av))", item->revision_, layout));
  } else if (m == "GetGroupProperties") {
    GVariant* ids = nullptr;
    gchar** raw_names = nullptr;
    g_variant_get(args, "(@ai^as)", &ids, &raw_names);
    const VariantPtr held(ids);
    const StrvPtr names(raw_names);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    // Each entry is checked against every requested id, so the answer follows menu order, not
    // request order.
    const gsize n = g_variant_n_children(ids);
    // No ids: all entries. Ids not in the menu are left out, as the protocol has it.
    for (const auto& entry : item->entries_) {
      bool asked = n == 0;
      for (gsize i = 0; i < n && !asked; ++i) {
        std::int32_t id = 0;
        g_variant_get_child(ids, i, "i", &id);
        asked = id == entry.dbus_id;
      }
      if (asked)
        g_variant_builder_add(&out, "(i@a{sv})", entry.dbus_id,
                              item->entry_properties(entry, names.get()));
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
  } else if (m == "GetProperty") {
    std::int32_t id = 0;
    const char* name = nullptr;
    g_variant_get(args, "(i&s)", &id, &name);
    // For the root, only children-display is answered here.
    if (id == 0 && std::strcmp(name, "children-display") == 0)
      return g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(v)", g_variant_new_string("submenu")));
    const MenuEntry* entry = item->find(id);
    if (!entry) return unknown_id(invocation, id);
    // Filtering to `name` alone lets the lookup below detect a property that entries lack, e.g.
    // "icon-name", which is answered with InvalidArgs.
    const char* const names[] = {name, nullptr};
    VariantPtr props(g_variant_ref_sink(item->entry_properties(*entry, names)));
    GVariant* value = g_variant_lookup_value(props.get(), name, nullptr);
    if (!value)
      return g_dbus_method_invocation_return_error(
          invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "menu entries have no %s", name);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    // g_variant_new took its own reference, so the looked-up reference is dropped.
    g_variant_unref(value);
  } else if (m == "Event" || m == "EventGroup") {
    // One event is handled as a group of one: (isvu) is the group's element.
    const VariantPtr events(m == "Event"
                                ? g_variant_ref_sink(g_variant_new_array(nullptr, &args, 1))
                                : g_variant_get_child_value(args, 0));
    std::vector<std::pair<std::string, std::uint32_t>> clicks;
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    const gsize n = g_variant_n_children(events.get());
    gsize unknown = 0;
    std::int32_t first_unknown = 0;
    for (gsize i = 0; i < n; ++i) {
      std::int32_t id = 0;
      const char* event = nullptr;
      std::uint32_t time = 0;
      g_variant_get_child(events.get(), i, "(i&svu)", &id, &event, nullptr, &time);
      const MenuEntry* entry = item->find(id);
      if (!entry) {
        if (unknown++ == 0) first_unknown = id;
        g_variant_builder_add(&errors, "i", id);
        continue;
      }
      // "opened", "closed" and "hovered" need nothing; a disabled entry or a separator does not
      // run.
      if (std::strcmp(event, "clicked") == 0 && entry->entry.enabled && !entry->entry.separator)
        clicks.emplace_back(entry->entry.id, time);
    }
    // The call fails only when every event names an unknown id, and the error cites the first one.
    // E.g. ids 5 and 9 both unknown give "no menu entry with id 5". With 5 unknown and 9 known,
    // EventGroup replies with the error list [5].
    if (n > 0 && unknown == n) {
      g_variant_builder_clear(&errors);
      return unknown_id(invocation, first_unknown);
    }
    // Event returns nothing, so its error list is discarded; EventGroup returns the ids it could
    // not find.
    if (m == "Event") {
      g_variant_builder_clear(&errors);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    }
    // Clicks run after the reply is sent, so a handler that blocks or destroys the item cannot
    // delay or break the D-Bus answer.
    item->run_clicks(std::move(clicks));
  } else if (m == "AboutToShow") {
    std::int32_t id = 0;
    g_variant_get(args, "(i)", &id);
    // Always answers false, meaning no refresh is needed, because set_menu announces its own
    // changes.
    if (id != 0 && !item->find(id)) return unknown_id(invocation, id);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (m == "AboutToShowGroup") {
    const VariantPtr ids(g_variant_get_child_value(args, 0));
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    const gsize n = g_variant_n_children(ids.get());
    gsize unknown = 0;
    std::int32_t first_unknown = 0;
    for (gsize i = 0; i < n; ++i) {
      std::int32_t id = 0;
      g_variant_get_child(ids.get(), i, "i", &id);
      // Root id 0 always counts as known. Unknown ids go into the error list, with the same
      // all-unknown rule as EventGroup.
      if (id == 0 || item->find(id)) continue;
      if (unknown++ == 0) first_unknown = id;
      g_variant_builder_add(&errors, "i", id);
    }
    if (n > 0 && unknown == n) {
      g_variant_builder_clear(&errors);
      return unknown_id(invocation, first_unknown);
    }
    // The first array, the ids to refresh, is always empty.
    g_dbus_method_invocation_return_value(
        invocation,
        g_variant_new("(@aiai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0), &errors));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
  }
}

// The clicks are taken by value, so they stay valid if the item is destroyed while they run.
void StatusNotifierItem::run_clicks(std::vector<std::pair<std::string, std::uint32_t>> clicks) {
  // Copies: a handler that destroys this item destroys its members too.
  const std::shared_ptr<bool> alive = alive_;
  const OnClick on_click = on_click_;
  if (!on_click) return;
  for (auto& [id, time] : clicks) {
    // Stops as soon as a handler has destroyed the item, before any member is read.
    if (!*alive) return;
    // Only the first click in a batch gets the token the host supplied; the later ones get an
    // empty one.
    Activation activation{std::exchange(token_, {}), time};
    on_click(id, std::move(activation));
  }
}

}  // namespace quillora::shell
