/*
 * Test helpers that watch a program from outside: LogTail follows a JSON-lines log named by an
 * environment variable, and TrayItem reads a tray icon's StatusNotifierItem properties and
 * dbusmenu layout over the session bus. wait_tray_item links the two by taking the bus name and
 * object path from a logged line. All D-Bus requests go through call on one shared connection, and
 * the wait helpers poll until a match or a timeout.
 */
#include "support/desktop_services.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <thread>

namespace quillora::testing {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Lets unique_ptr drop each GVariant reference on every return path.
struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

// Unparsable lines, such as a half-written last one, are dropped; a missing file gives no lines.
std::vector<json> read_lines(const std::string& path) {
  std::vector<json> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (auto value = json::parse(line, nullptr, false); !value.is_discarded()) out.push_back(value);
  return out;
}

// Fetched once on first use and shared by every helper.
GDBusConnection* session_bus() {
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

// Waits up to 5000 ms; errors are discarded, so a null result is the only sign of failure.
VariantPtr call(const std::string& name, const std::string& path, const char* interface,
                const char* method, GVariant* args, const char* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(session_bus(), name.c_str(), path.c_str(),
                                                interface, method, args, G_VARIANT_TYPE(reply_type),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (error) g_error_free(error);
  return VariantPtr(reply);
}

// Only string and object-path values are returned, which covers the text fields and the Menu path;
// other types give nullopt.
std::optional<std::string> property(const std::string& name, const std::string& path,
                                    const char* key) {
  auto reply = call(name, path, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", "org.kde.StatusNotifierItem", key), "(v)");
  if (!reply) return std::nullopt;
  GVariant* inner = nullptr;
  g_variant_get(reply.get(), "(v)", &inner);
  VariantPtr held(inner);
  if (!g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) &&
      !g_variant_is_of_type(inner, G_VARIANT_TYPE_OBJECT_PATH))
    return std::nullopt;
  return std::string(g_variant_get_string(inner, nullptr));
}

// Width is the big-endian 32-bit IHDR field at PNG bytes 16 to 19, so 00 00 00 30 gives 48; a file
// under 24 bytes gives 0.
int png_width(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char header[24] = {};
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return 0;
  return (header[16] << 24) | (header[17] << 16) | (header[18] << 8) | header[19];
}

struct MenuEntry {
  int id = 0;
  std::string label;
  bool enabled = true;
  bool separator = false;
};

// Child 1 of the reply is the root node and its child 2 holds the variant-boxed children, so only
// top-level entries are read; absent properties keep the defaults and hidden entries are skipped.
std::vector<MenuEntry> menu_entries(const std::string& name, const std::string& menu_path) {
  auto reply =
      call(name, menu_path, "com.canonical.dbusmenu", "GetLayout",
           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  std::vector<MenuEntry> out;
  if (!reply) return out;
  VariantPtr root(g_variant_get_child_value(reply.get(), 1));
  VariantPtr children(g_variant_get_child_value(root.get(), 2));
  for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
    VariantPtr boxed(g_variant_get_child_value(children.get(), i));
    VariantPtr child(g_variant_get_variant(boxed.get()));
    MenuEntry entry;
    g_variant_get_child(child.get(), 0, "i", &entry.id);
    VariantPtr props(g_variant_get_child_value(child.get(), 1));
    const char* text = nullptr;
    if (g_variant_lookup(props.get(), "label", "&s", &text)) entry.label = text;
    gboolean enabled = TRUE;
    if (g_variant_lookup(props.get(), "enabled", "b", &enabled)) entry.enabled = enabled;
    const char* type = nullptr;
    if (g_variant_lookup(props.get(), "type", "&s", &type))
      entry.separator = std::string(type) == "separator";
    gboolean visible = TRUE;
    if (g_variant_lookup(props.get(), "visible", "b", &visible) && !visible) continue;
    out.push_back(entry);
  }
  return out;
}

}  // namespace

// Counts the existing lines so later reads see only what is logged after construction; an unset
// variable yields an empty path and no lines.
LogTail::LogTail(const char* path_variable) {
  const char* path = std::getenv(path_variable);
  path_ = path ? path : "";
  skip_ = read_lines(path_).size();
}

std::vector<json> LogTail::lines() const {
  auto all = read_lines(path_);
  if (all.size() <= skip_) return {};
  return std::vector<json>(all.begin() + static_cast<std::ptrdiff_t>(skip_), all.end());
}

std::optional<json> LogTail::wait_for(const std::function<bool(const json&)>& match,
                                      std::chrono::milliseconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // Checks at least once even with a zero timeout, rereading the whole file every 20 ms.
  do {
    for (const auto& line : lines())
      if (match(line)) return line;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < end);
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, const TrayView& view) {
  return out << "{title \"" << view.title << "\", icon " << view.icon_width << " px, menu \""
             << view.menu << "\"}";
}

TrayItem::TrayItem(std::string bus_name, std::string path)
    : bus_name_(std::move(bus_name)), path_(std::move(path)) {}

std::optional<TrayView> TrayItem::read() const {
  auto title = property(bus_name_, path_, "Title");
  auto icon = property(bus_name_, path_, "IconName");
  auto theme = property(bus_name_, path_, "IconThemePath");
  auto menu = property(bus_name_, path_, "Menu");
  if (!title || !icon || !theme || !menu) return std::nullopt;
  // An unreadable icon gives width 0 instead of failing the read.
  TrayView view{*title, png_width(*theme + "/" + *icon + ".png"), {}};
  for (const auto& entry : menu_entries(bus_name_, *menu)) {
    if (!view.menu.empty()) view.menu += " | ";
    // Open, a separator and a disabled Quit give "Open | --- | Quit (disabled)".
    view.menu += entry.separator ? "---" : entry.label + (entry.enabled ? "" : " (disabled)");
  }
  return view;
}

std::optional<TrayView> TrayItem::wait_until(const TrayView& expected,
                                             std::chrono::milliseconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  std::optional<TrayView> last;
  // Returns the last view even on timeout, so a failing test can print what it saw.
  do {
    last = read();
    if (last == expected) break;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < end);
  return last;
}

bool TrayItem::click(const std::string& label) const {
  auto menu = property(bus_name_, path_, "Menu");
  if (!menu) return false;
  for (const auto& entry : menu_entries(bus_name_, *menu)) {
    // Clicks the first top-level entry with this exact label; true means only that a reply came.
    if (entry.label != label) continue;
    return call(bus_name_, *menu, "com.canonical.dbusmenu", "Event",
                g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), 0u),
                "()") != nullptr;
  }
  return false;
}

std::optional<TrayItem> wait_tray_item(const LogTail& log, std::chrono::milliseconds timeout) {
  // The first new line with a bus_name key names the item, and its path field is read as well.
  auto line = log.wait_for([](const json& l) { return l.contains("bus_name"); }, timeout);
  if (!line) return std::nullopt;
  return TrayItem((*line)["bus_name"].get<std::string>(), (*line)["path"].get<std::string>());
}

bool wait_bus_name(const std::string& name, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  do {
    auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "NameHasOwner", g_variant_new("(s)", name.c_str()), "(b)");
    gboolean owned = FALSE;
    // A failed call leaves owned false, so polling goes on every 10 ms.
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    if (owned) return true;
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

std::vector<json> calls_of(const std::vector<json>& lines, const std::string& method) {
  std::vector<json> out;
  // Lines without a method field compare as an empty string.
  for (const auto& line : lines)
    if (line.value("method", "") == method) out.push_back(line);
  return out;
}

}  // namespace quillora::testing
