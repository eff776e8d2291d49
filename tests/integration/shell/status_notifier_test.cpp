// The tray's StatusNotifierItem and dbusmenu exporter on a bus of its own (a dbus-daemon this
// program starts), read and clicked by a host on a second connection, beside a watcher the tests
// can stop and start again.

#include "shell/status_notifier.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillora::testing {
namespace {

using shell::Activation;
using shell::StatusNotifierItem;
using namespace std::chrono_literals;

using VariantPtr = Owned<GVariant, g_variant_unref>;

// The session bus of this test program: GDBus reads the address on its first use.
class PrivateBus : public ::testing::Environment {
 public:
  // Starts a private dbus-daemon and points this process's session bus at it before any test runs.
  // The daemon's address comes back as the first line of its standard output. The pid is kept so
  // TearDown can stop it.
  void SetUp() override {
    // With --nofork the spawned child is the daemon itself, so pid_ names the process to kill.
    // --print-address=1 writes the address to file descriptor 1, which the spawn call turns into
    // the pipe `out`.
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
    int out = -1;
    GError* raw = nullptr;
    // The child-setup lambda runs in the child before exec: PR_SET_PDEATHSIG sends the daemon
    // SIGTERM if this test program dies first. G_SPAWN_DO_NOT_REAP_CHILD leaves the child for
    // TearDown's waitpid to reap.
    ASSERT_TRUE(g_spawn_async_with_pipes(
        nullptr, const_cast<char**>(argv), nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
        [](gpointer) { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr, &pid_, nullptr, &out,
        nullptr, &raw))
        << error_text(raw);
    // Reads one byte at a time and stops at the first newline, so only the address line is taken.
    // If the daemon exits without printing, read returns 0 and the address stays empty.
    std::string address;
    char c = 0;
    while (::read(out, &c, 1) == 1 && c != '\n') address += c;
    ::close(out);
    ASSERT_FALSE(address.empty()) << "dbus-daemon printed no address";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    // Static, so connect() can reach the address without holding the environment object.
    address_ = address;
  }
  // pid_ stays 0 when the spawn failed, and then there is no daemon to stop. waitpid reaps the
  // child, which the spawn flags left unreaped.
  void TearDown() override {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // Empty until SetUp has read an address.
  static const std::string& address() { return address_; }

 private:
  GPid pid_ = 0;
  static inline std::string address_;
};

// Registering at static initialization makes googletest run SetUp before the first test and
// TearDown after the last. googletest takes ownership of the pointer, and the variable itself is
// never read.
[[maybe_unused]] auto* const kBus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

// Runs the default main context (the item's) until `done` or the timeout.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
  // Checks `done` before the deadline, so a condition that already holds returns true without
  // pumping. Each pass dispatches at most one ready source without blocking. When nothing was
  // ready it sleeps 1 ms rather than spin. Returns false only when the deadline passes first.
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // FALSE means the iteration may not block; the result says whether anything was dispatched.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

// The condition is never true, so this always runs for the whole of `time`, and the false result
// is dropped.
void pump_for(std::chrono::milliseconds time) {
  pump_until([] { return false; }, time);
}

// Each call opens a new connection to the private bus. The message-bus flag makes it say Hello and
// get its own unique name, so every caller is a distinct peer. A failure is reported as a
// non-fatal expectation, and the returned pointer is then null.
GObjectPtr<GDBusConnection> connect() {
  GError* raw = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      PrivateBus::address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw);
  // Wrapping the raw error frees it when the function returns.
  GErrorPtr error(raw);
  EXPECT_TRUE(bus) << error_text(error.get());
  return GObjectPtr<GDBusConnection>(bus);
}

// On failure `value` stays null and `error` holds "remote-name: message".
struct Reply {
  VariantPtr value;
  std::string error;  // the D-Bus error's name and message; empty on success
};

// A call from `bus` that lets the item's main context run meanwhile.
Reply call(GDBusConnection* bus, const std::string& name, const char* path, const char* interface,
           const char* method, GVariant* args) {
  // The async callback writes into this stack object, and `call` pumps the default main context
  // until `done` is set.
  struct Pending {
    bool done = false;
    Reply reply;
  } pending;
  // The asynchronous form is needed because the item answers on this thread's default main
  // context: the reply can only be produced while pump_until iterates it. The floating `args` is
  // consumed by the call, and 5000 ms is the D-Bus timeout.
  g_dbus_connection_call(
      bus, name.c_str(), path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        GError* raw = nullptr;
        p->reply.value.reset(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
        // A locally raised error, such as a timeout, has no remote name, and the text then starts
        // with ": ". Tests cut the text at the first ':' to compare the error name.
        if (GErrorPtr error(raw); error) {
          GCharPtr remote(g_dbus_error_get_remote_error(error.get()));
          p->reply.error = std::string(remote ? remote.get() : "") + ": " + error->message;
        }
        p->done = true;
      },
      &pending);
  // The timeout fails the test without stopping it, and the reply is returned as it stands.
  EXPECT_TRUE(pump_until([&] { return pending.done; })) << method << " got no reply";
  return std::move(pending.reply);
}

// A fake org.kde.StatusNotifierWatcher on a connection of its own: each one a new owner.
class Watcher {
 public:
  // Registers the watcher object before asking for the well-known name, so an item that reacts to
  // the name appearing already finds the method. The constructor then pumps until the name is
  // granted, because the grant is reported on the default main context.
  Watcher() : bus_(connect()) {
    static const char* xml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
      </interface></node>)";
    // info_ owns the parsed interface, and the registration refers to interfaces[0]. Members are
    // destroyed after the destructor body has unregistered the object, so the interface outlives
    // the registration.
    info_.reset(g_dbus_node_info_new_for_xml(xml, nullptr));
    // Static, because GDBus keeps using the vtable after registration. Only method calls are
    // handled; the property getter and setter are null.
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection* bus, const char*, const char*, const char*, const char*,
           GVariant* args, GDBusMethodInvocation* invocation, gpointer self) {
          const char* service = nullptr;
          // "&s" borrows the string from `args` without copying; emplace_back copies it into the
          // list.
          g_variant_get(args, "(&s)", &service);
          // As a desktop's watcher does: a name that nobody owns is no item.
          if (!has_owner(bus, service)) {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.InvalidArgs", "the service has no owner");
            return;
          }
          // Every accepted call is appended, duplicates included, so count() can reveal a second
          // registration by the same item.
          static_cast<Watcher*>(self)->items.emplace_back(service);
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    registration_ =
        g_dbus_connection_register_object(bus_.get(), "/StatusNotifierWatcher",
                                          info_->interfaces[0], &vtable, this, nullptr, nullptr);
    // G_BUS_NAME_OWNER_FLAGS_NONE neither replaces a current owner nor allows replacement. The
    // acquired callback only flips `owned`, and there is no lost-name callback.
    owner_ = g_bus_own_name_on_connection(
        bus_.get(), "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer self) {
          static_cast<Watcher*>(self)->owned = true;
        },
        nullptr, this, nullptr);
    EXPECT_TRUE(pump_until([this] { return owned; })) << "the watcher's name was not granted";
  }
  // Releasing the name first lets the item see the watcher vanish. Closing the connection then
  // drops the watcher's unique name as well.
  ~Watcher() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_.get(), registration_);
    g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
  }
  // A blocking call is fine here because only the bus daemon answers, not the item on this thread.
  // A failed call yields a null reply and counts as no owner.
  static bool has_owner(GDBusConnection* bus, const char* name) {
    VariantPtr reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    return owned;
  }
  // Used to prove an item registered exactly once, e.g. 1 after one watcher start.
  std::size_t count(const std::string& service) const {
    return static_cast<std::size_t>(std::count(items.begin(), items.end(), service));
  }
  // Pumps for up to 5 s until `service` appears in `items`.
  bool wait_for(const std::string& service) {
    return pump_until(
        [&] { return std::find(items.begin(), items.end(), service) != items.end(); });
  }

  // Services in the order their registrations arrived.
  std::vector<std::string> items;
  bool owned = false;

 private:
  GObjectPtr<GDBusConnection> bus_;
  Owned<GDBusNodeInfo, g_dbus_node_info_unref> info_;
  unsigned registration_ = 0;
  unsigned owner_ = 0;
};

// One activation as the item's callback reports it. The defaulted == lets EXPECT_EQ compare whole
// vectors, and operator<< prints them readably on a mismatch.
struct Click {
  std::string id;
  std::uint32_t time = 0;
  std::string token;
  bool operator==(const Click&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Click& c) {
  return out << "{" << c.id << ", " << c.time << ", \"" << c.token << "\"}";
}

// A layout as a host reads it.
struct Shown {
  // A property the host did not receive keeps its default: empty type and label, enabled true.
  // `props` counts the properties that came back, which shows when a host asked for only some of
  // them.
  std::int32_t id = 0;
  std::string type, label;
  bool enabled = true;
  std::size_t props = 0;
};
struct Menu {
  std::uint32_t revision = 0;
  std::vector<Shown> entries;
  // For the fixture menu this gives "Running/standard/disabled | /separator | Open
  // Dashboard/standard": an empty label still leaves its slash, and "/disabled" is added only when
  // enabled is false.
  std::string shown() const {  // "label/type/enabled | ..."
    std::string out;
    for (const auto& e : entries)
      out += (out.empty() ? "" : " | ") + e.label + "/" + e.type + (e.enabled ? "" : "/disabled");
    return out;
  }
};

// An entry is (id, properties, children). The id is child 0 and the property dictionary is child
// 1. Lookups use "&s", which borrows text owned by `props`, so it is copied into std::string
// before `props` is freed.
Shown read_entry(GVariant* entry) {
  Shown shown;
  g_variant_get_child(entry, 0, "i", &shown.id);
  VariantPtr props(g_variant_get_child_value(entry, 1));
  shown.props = g_variant_n_children(props.get());
  const char* text = nullptr;
  if (g_variant_lookup(props.get(), "type", "&s", &text)) shown.type = text;
  if (g_variant_lookup(props.get(), "label", "&s", &text)) shown.label = text;
  gboolean enabled = TRUE;
  if (g_variant_lookup(props.get(), "enabled", "b", &enabled)) shown.enabled = enabled;
  return shown;
}

// The reply is (revision, root node). Each of the root's children comes wrapped in a variant, so
// each one is unwrapped before being read. A null reply, from a failed call, gives revision 0 and
// no entries.
Menu read_layout(GVariant* reply) {
  Menu menu;
  if (!reply) return menu;
  g_variant_get_child(reply, 0, "u", &menu.revision);
  VariantPtr root(g_variant_get_child_value(reply, 1));
  VariantPtr children(g_variant_get_child_value(root.get(), 2));
  // Only the first level of children is read; deeper nesting is ignored.
  for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
    VariantPtr boxed(g_variant_get_child_value(children.get(), i));
    VariantPtr child(g_variant_get_variant(boxed.get()));
    menu.entries.push_back(read_entry(child.get()));
  }
  return menu;
}

// No property names: all properties.
const char* const kAll[] = {nullptr};

// The layout test expects these as a disabled "Running" entry, a separator and "Open Dashboard";
// the click test expects "show" as the id reported for the last.
const std::vector<StatusNotifierItem::Entry> kMenu{
    {"status", "Running", false, false},
    {"", "", true, true},
    {"show", "Open Dashboard", true, false},
};

// An item registered with a watcher, read and clicked by a host on another connection.
class ItemTest : public ::testing::Test {
 protected:
  // The watcher exists first so the item can register on start. The icon, title and menu are set
  // before waiting, so every test begins with the same published state. The click callback
  // captures `this` and appends to clicks_. item_ is declared after watcher_, so it is destroyed
  // first.
  void SetUp() override {
    watcher_ = std::make_unique<Watcher>();
    item_ = std::make_unique<StatusNotifierItem>(
        "main-tray", [this](const std::string& id, Activation activation) {
          clicks_.push_back({id, activation.timestamp, activation.token});
        });
    item_->set_icon("main-tray-1", "/run/icons");
    item_->set_title("Tray tip");
    item_->set_menu(kMenu);
    // Registration arrives asynchronously, hence the wait on the watcher.
    ASSERT_TRUE(watcher_->wait_for(item_->bus_name())) << "the item did not register";
  }

  Reply menu_call(const char* method, GVariant* args) {
    return call(host_.get(), item_->bus_name(), StatusNotifierItem::kMenuPath,
                "com.canonical.dbusmenu", method, args);
  }
  Reply item_call(const char* method, GVariant* args) {
    return call(host_.get(), item_->bus_name(), StatusNotifierItem::kItemPath,
                "org.kde.StatusNotifierItem", method, args);
  }
  // `^as` needs a null-terminated array, so a null is appended. An empty list therefore sends no
  // names, which asks for every property. Parent 0 with depth -1 asks for the whole tree; e.g.
  // layout({"label"}) sends ["label"] alone.
  Menu layout(std::vector<const char*> props = {}) {
    props.push_back(nullptr);
    auto reply = menu_call("GetLayout", g_variant_new("(ii^as)", 0, -1, props.data()));
    EXPECT_EQ(reply.error, "");
    return read_layout(reply.value.get());
  }
  // The dbusmenu id of the entry with `label`, 0 if none.
  std::int32_t id_of(const std::string& label) {
    for (const auto& entry : layout().entries)
      if (entry.label == label) return entry.id;
    return 0;
  }

  // A connection apart from the item's and the watcher's, so every call crosses the bus as a
  // desktop host's would.
  GObjectPtr<GDBusConnection> host_ = connect();
  std::unique_ptr<Watcher> watcher_;
  std::unique_ptr<StatusNotifierItem> item_;
  std::vector<Click> clicks_;
};

// The signals `member` of `interface` that a host hears, with their arguments.
class Signals {
 public:
  // A null sender and path hear the signal from anyone, and a null member hears every signal of
  // `interface`. The callback takes its own reference to the arguments, which GDBus releases after
  // the callback returns.
  Signals(GDBusConnection* bus, const char* interface, const char* member) : bus_(bus) {
    id_ = g_dbus_connection_signal_subscribe(
        bus, nullptr, interface, member, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* args,
           gpointer self) { static_cast<Signals*>(self)->heard.emplace_back(g_variant_ref(args)); },
        this, nullptr);
    // The bus handles a connection's messages in order: after this reply it has the match rule.
    call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
         nullptr);
  }
  // The connection is borrowed and must outlive this object.
  ~Signals() { g_dbus_connection_signal_unsubscribe(bus_, id_); }
  std::vector<VariantPtr> heard;

 private:
  GDBusConnection* bus_;
  unsigned id_ = 0;
};

// Each property is printed with type annotations and compared as text. The ToolTip row shows the
// title from set_title repeated as the tooltip's title, with no icon name, pixmaps or description.
TEST_F(ItemTest, PropertiesAreWhatTheHostShows) {
  auto all = call(host_.get(), item_->bus_name(), StatusNotifierItem::kItemPath,
                  "org.freedesktop.DBus.Properties", "GetAll",
                  g_variant_new("(s)", "org.kde.StatusNotifierItem"));
  ASSERT_EQ(all.error, "");
  VariantPtr props(g_variant_get_child_value(all.value.get(), 0));
  const struct {
    const char* name;
    const char* value;  // printed GVariant
  } rows[] = {
      {"Category", "'ApplicationStatus'"},
      {"Id", "'main-tray'"},
      {"Title", "'Tray tip'"},
      {"Status", "'Active'"},
      {"IconName", "'main-tray-1'"},
      {"IconThemePath", "'/run/icons'"},
      {"ItemIsMenu", "true"},
      {"Menu", "objectpath '/MenuBar'"},
      {"ToolTip", "('', @a(iiay) [], 'Tray tip', '')"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A missing property gives a null value, and the fatal assertion then names the row through
    // SCOPED_TRACE.
    VariantPtr value(g_variant_lookup_value(props.get(), row.name, nullptr));
    ASSERT_TRUE(value);
    GCharPtr printed(g_variant_print(value.get(), TRUE));
    EXPECT_STREQ(printed.get(), row.value);
  }
  // Version lives on the menu object, not on the item, so it is read through the Properties
  // interface at the menu path.
  auto version = call(host_.get(), item_->bus_name(), StatusNotifierItem::kMenuPath,
                      "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "com.canonical.dbusmenu", "Version"));
  ASSERT_EQ(version.error, "");
  GCharPtr printed(g_variant_print(version.value.get(), FALSE));
  EXPECT_STREQ(printed.get(), "(<uint32 3>,)");
}

// Both subscriptions exist before the changes, so no signal is missed. The thresholds are
// minimums, so the test tolerates extra signals.
TEST_F(ItemTest, ChangesAreSignalledToTheHost) {
  Signals item_signals(host_.get(), "org.kde.StatusNotifierItem", nullptr);
  Signals changed(host_.get(), "org.freedesktop.DBus.Properties", "PropertiesChanged");
  item_->set_icon("main-tray-2", "/run/icons");
  item_->set_title("Changed tip");
  ASSERT_TRUE(
      pump_until([&] { return item_signals.heard.size() >= 3 && changed.heard.size() >= 2; }));
  auto all = call(host_.get(), item_->bus_name(), StatusNotifierItem::kItemPath,
                  "org.freedesktop.DBus.Properties", "Get",
                  g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconName"));
  GCharPtr icon(g_variant_print(all.value.get(), FALSE));
  EXPECT_STREQ(icon.get(), "(<'main-tray-2'>,)");
  // The second PropertiesChanged is the title change, and it carries Title and ToolTip together.
  GCharPtr title(g_variant_print(changed.heard[1].get(), FALSE));
  EXPECT_STREQ(title.get(),
               "('org.kde.StatusNotifierItem', {'Title': <'Changed tip'>, 'ToolTip': <('', "
               "@a(iiay) [], 'Changed tip', '')>}, [])");
}

// The checks are: depth 0 returns the root with no children; asking with an entry's id as parent
// returns that entry itself as the node; and replacing the menu raises the revision, announces
// parent 0 and gives the entries new ids.
TEST_F(ItemTest, LayoutShowsTheEntriesAndItsRevisionRisesWithEachMenu) {
  const Menu first = layout();
  EXPECT_EQ(first.shown(), "Running/standard/disabled | /separator | Open Dashboard/standard");
  // A host that asks for some properties gets those alone.
  for (const auto& entry : layout({"label"}).entries) EXPECT_EQ(entry.props, 1u);
  auto none = menu_call("GetLayout", g_variant_new("(ii^as)", 0, 0, kAll));
  EXPECT_TRUE(read_layout(none.value.get()).entries.empty()) << "depth 0 has no children";
  auto one = menu_call("GetLayout", g_variant_new("(ii^as)", first.entries[2].id, -1, kAll));
  ASSERT_EQ(one.error, "");
  VariantPtr entry(g_variant_get_child_value(one.value.get(), 1));
  EXPECT_EQ(read_entry(entry.get()).label, "Open Dashboard");

  Signals updated(host_.get(), "com.canonical.dbusmenu", "LayoutUpdated");
  item_->set_menu({{"sign-in", "Sign in", true, false}});
  ASSERT_TRUE(pump_until([&] { return !updated.heard.empty(); }));
  std::uint32_t revision = 0;
  std::int32_t parent = -1;
  g_variant_get(updated.heard[0].get(), "(ui)", &revision, &parent);
  EXPECT_GT(revision, first.revision);
  EXPECT_EQ(parent, 0);
  const Menu second = layout();
  EXPECT_EQ(second.revision, revision);
  EXPECT_EQ(second.shown(), "Sign in/standard");
  EXPECT_NE(second.entries[0].id, first.entries[0].id) << "ids are not reused";

  // The element size 4 matches int32. The reply is searched as text, so other properties may
  // accompany the label.
  auto group = menu_call(
      "GetGroupProperties",
      g_variant_new("(@ai^as)",
                    g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, &second.entries[0].id, 1, 4),
                    kAll));
  ASSERT_EQ(group.error, "");
  GCharPtr printed(g_variant_print(group.value.get(), FALSE));
  EXPECT_NE(std::string(printed.get()).find("'label': <'Sign in'>"), std::string::npos)
      << printed.get();
}

// Each row may hand over an activation token first and then sends one event; 1234 is the host's
// timestamp and must reach the callback unchanged. Hovering and clicking the disabled entry run
// nothing. The closing part shows a token is used by the first click only: the second click gets
// an empty token.
TEST_F(ItemTest, AClickRunsItsEntryWithTheHostsTimeAndTheTokenGivenBeforeIt) {
  const struct {
    const char* name;
    const char* token;  // given with ProvideXdgActivationToken first, or none
    const char* label;
    const char* event;
    bool group;  // sent with EventGroup
    std::vector<Click> expected;
  } rows[] = {
      {"click", nullptr, "Open Dashboard", "clicked", false, {{"show", 1234, ""}}},
      {"click in a group", nullptr, "Open Dashboard", "clicked", true, {{"show", 1234, ""}}},
      {"token", "wl-token", "Open Dashboard", "clicked", false, {{"show", 1234, "wl-token"}}},
      {"hover", nullptr, "Open Dashboard", "hovered", false, {}},
      {"disabled entry", nullptr, "Running", "clicked", false, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    clicks_.clear();
    if (row.token) {
      ASSERT_EQ(item_call("ProvideXdgActivationToken", g_variant_new("(s)", row.token)).error, "");
    }
    const std::int32_t id = id_of(row.label);
    ASSERT_NE(id, 0);
    // (isvu) is id, event name, event data (an int32 0 here) and timestamp.
    GVariant* event = g_variant_new("(isvu)", id, row.event, g_variant_new_int32(0), 1234u);
    auto reply =
        row.group ? menu_call("EventGroup",
                              g_variant_new("(@a(isvu))", g_variant_new_array(nullptr, &event, 1)))
                  : menu_call("Event", event);
    ASSERT_EQ(reply.error, "");
    EXPECT_EQ(clicks_, row.expected);
  }
  // A token goes with one click.
  clicks_.clear();
  ASSERT_EQ(item_call("ProvideXdgActivationToken", g_variant_new("(s)", "once")).error, "");
  for (std::uint32_t time : {1u, 2u}) {
    ASSERT_EQ(menu_call("Event", g_variant_new("(isvu)", id_of("Open Dashboard"), "clicked",
                                               g_variant_new_int32(0), time))
                  .error,
              "");
  }
  EXPECT_EQ(clicks_, (std::vector<Click>{{"show", 1, "once"}, {"show", 2, ""}}));
}

TEST_F(ItemTest, HostMethodsOfTheItemAnswerWithoutError) {
  const struct {
    const char* method;
    GVariant* (*args)();
  } rows[] = {
      {"Activate", [] { return g_variant_new("(ii)", 10, 20); }},
      {"SecondaryActivate", [] { return g_variant_new("(ii)", 10, 20); }},
      {"ContextMenu", [] { return g_variant_new("(ii)", 10, 20); }},
      {"Scroll", [] { return g_variant_new("(is)", 120, "vertical"); }},
  };
  // These item methods must answer, and the check after the loop shows none of them reached the
  // click callback.
  for (const auto& row : rows) EXPECT_EQ(item_call(row.method, row.args()).error, "") << row.method;
  EXPECT_TRUE(clicks_.empty());
}

TEST_F(ItemTest, BadCallsGetADBusErrorAndTheItemAnswersOn) {
  // Taken from the current menu; set_menu then publishes new ids, so this one no longer names an
  // entry.
  const std::int32_t stale = id_of("Open Dashboard");
  item_->set_menu(kMenu);
  const struct {
    const char* name;
    bool menu;  // else the item
    const char* method;
    GVariant* (*args)(std::int32_t stale);
    const char* error;  // the D-Bus error's name
  } rows[] = {
      {"layout of an unknown id", true, "GetLayout",
       [](std::int32_t) { return g_variant_new("(ii^as)", 999, -1, kAll); },
       "org.freedesktop.DBus.Error.InvalidArgs"},
      {"property of an unknown id", true, "GetProperty",
       [](std::int32_t) { return g_variant_new("(is)", 999, "label"); },
       "org.freedesktop.DBus.Error.InvalidArgs"},
      {"unknown property", true, "GetProperty",
       [](std::int32_t) { return g_variant_new("(is)", 0, "colour"); },
       "org.freedesktop.DBus.Error.InvalidArgs"},
      {"click on an unknown id", true, "Event",
       [](std::int32_t) {
         return g_variant_new("(isvu)", 999, "clicked", g_variant_new_int32(0), 0u);
       },
       "org.freedesktop.DBus.Error.InvalidArgs"},
      {"click on an entry of the menu before", true, "Event",
       [](std::int32_t id) {
         return g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u);
       },
       "org.freedesktop.DBus.Error.InvalidArgs"},
      {"a group of unknown ids", true, "AboutToShowGroup",
       [](std::int32_t) {
         const std::int32_t ids[] = {998, 999};
         return g_variant_new("(@ai)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids, 2, 4));
       },
       "org.freedesktop.DBus.Error.InvalidArgs"},
      {"about to show an unknown id", true, "AboutToShow",
       [](std::int32_t) { return g_variant_new("(i)", 999); },
       "org.freedesktop.DBus.Error.InvalidArgs"},
      {"arguments of the wrong type", true, "Event",
       [](std::int32_t) { return g_variant_new("(s)", "clicked"); },
       "org.freedesktop.DBus.Error.InvalidArgs"},
      {"no such method", true, "Explode", [](std::int32_t) { return g_variant_new("()"); },
       "org.freedesktop.DBus.Error.UnknownMethod"},
      {"item method with the wrong arguments", false, "Activate",
       [](std::int32_t) { return g_variant_new("(s)", "now"); },
       "org.freedesktop.DBus.Error.InvalidArgs"},
  };
  // The error text is cut at its first ':' to leave the D-Bus error name. A call that wrongly
  // succeeds has an empty error and fails the comparison, printing the reply.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto reply =
        row.menu ? menu_call(row.method, row.args(stale)) : item_call(row.method, row.args(stale));
    EXPECT_EQ(reply.error.substr(0, reply.error.find(':')), row.error) << reply.error;
  }
  // After all the failures, no click ran and the menu still answers with its three entries.
  EXPECT_TRUE(clicks_.empty());
  EXPECT_EQ(layout().entries.size(), kMenu.size());
}

// Stderr is captured to show the item writes nothing while no watcher exists. The first watcher
// then goes, and a new one with a new owner appears; a single registration with the second proves
// the item re-registers once per owner.
TEST(StatusNotifierWatcher, TheItemWaitsForAWatcherAndRegistersAgainWithEachNewOne) {
  ::testing::internal::CaptureStderr();
  StatusNotifierItem item("main-tray", {});
  item.set_menu(kMenu);
  pump_for(200ms);  // no watcher: the item waits, and says nothing
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  auto first = std::make_unique<Watcher>();
  ASSERT_TRUE(first->wait_for(item.bus_name())) << "not registered with the first watcher";
  first.reset();  // the panel goes
  pump_for(100ms);
  Watcher second;
  EXPECT_TRUE(second.wait_for(item.bus_name())) << "not registered with the new watcher";
  pump_for(100ms);
  EXPECT_EQ(second.count(item.bus_name()), 1u);
}

TEST(StatusNotifierWatcher, AnItemMadeBesideARunningWatcherRegistersOnce) {
  Watcher watcher;
  ::testing::internal::CaptureStderr();
  StatusNotifierItem item("main-tray", {});
  ASSERT_TRUE(watcher.wait_for(item.bus_name()));
  // Checking the count after this pause shows that no second registration followed.
  pump_for(200ms);  // the name's grant and the watch's answer come after the registration
  EXPECT_EQ(watcher.count(item.bus_name()), 1u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Subscribes before destroying the item so the Passive status is heard. It then polls NameHasOwner
// until the bus reports the item's name free, each poll being an asynchronous call that pumps the
// context.
TEST(StatusNotifierWatcher, ADestroyedItemSaysPassiveAndLeavesTheBus) {
  Watcher watcher;
  auto host = connect();
  auto item = std::make_unique<StatusNotifierItem>("main-tray", nullptr);
  ASSERT_TRUE(watcher.wait_for(item->bus_name()));
  const std::string name = item->bus_name();
  Signals status(host.get(), "org.kde.StatusNotifierItem", "NewStatus");
  item.reset();
  ASSERT_TRUE(pump_until([&] { return !status.heard.empty(); }));
  GCharPtr said(g_variant_print(status.heard[0].get(), FALSE));
  EXPECT_STREQ(said.get(), "('Passive',)");
  EXPECT_TRUE(pump_until([&] {
    auto owned = call(host.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                      "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.c_str()));
    // A failed call leaves value null, which makes this poll false and it is tried again until the
    // timeout.
    return owned.value && !g_variant_get_boolean(
                              VariantPtr(g_variant_get_child_value(owned.value.get(), 0)).get());
  })) << name
      << " still owned";
}

}  // namespace
}  // namespace quillora::testing
