// A small program on the real shell for the integration tests. It writes what it sees as JSON
// lines on standard output. Environment:
//   QL_SHELL_APP_ID  application identifier (unique per test run)
//   QL_SHELL_MODE    "page": open the bridge fixture page at setup; "idle": no window (tray-only
//                    process); "tray": create a tray icon; "setup-fail": setup returns an error;
//                    "page-bench": open the page that times bridge round trips.
// A second start with one argument may be an instruction instead: "close-windows",
// "minimize" (unmaps the window behind GTK's back, as a window manager minimizes it),
// "window-state", "close-notifications".
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "package/context.hpp"
#include "package/icons.hpp"
#include "shell/builder.hpp"
#include "support/program_windows.hpp"
#include "shell/image.hpp"

// Last: Xlib's macros (Status, None, True...) would rename the names of the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace quillora::testing {
AssetTable shell_fixture_assets();
}

namespace {

using namespace quillora;

void say(const Json& line) {
  std::fputs((line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string env(const char* name, const char* fallback = "") {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

struct Unmanaged {};

void close_all_windows() { quillora::testing::close_program_windows(); }

bool handle(const Invocation& call) {
  const std::string& cmd = call.command;
  if (cmd == "echo") {
    call.responder.resolve(RawJson::from(call.args));
  } else if (cmd == "greet") {
    auto name = call.string_arg("name");
    if (!name)
      call.responder.reject(name.error());
    else
      call.responder.resolve(RawJson::string("hello " + *name));
  } else if (cmd == "needs_state") {
    auto state = call.state_arg<Unmanaged>("state");
    if (!state)
      call.responder.reject(state.error());
    else
      call.responder.resolve(RawJson::null());
  } else if (cmd == "slow") {
    std::thread([responder = call.responder] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      responder.resolve(RawJson::string("late"));
      responder.resolve(RawJson::string("twice"));  // ignored: a call settles once
    }).detach();
  } else if (cmd == "throw") {
    throw std::runtime_error("boom");
  } else if (cmd == "window_icon") {
    // What the window manager is given as the window's icon.
    const auto windows = quillora::testing::program_windows();
    auto* get_icon =
        quillora::testing::loaded_gtk_function<GdkPixbuf*(GtkWindow*)>("gtk_window_get_icon");
    GdkPixbuf* icon = windows.empty() ? nullptr : get_icon(windows.front());
    if (!icon)
      call.responder.resolve(RawJson::null());
    else
      call.responder.resolve(RawJson::from(
          Json{{"width", gdk_pixbuf_get_width(icon)}, {"height", gdk_pixbuf_get_height(icon)}}));
  } else if (cmd == "report") {
    say({{"kind", "report"},
         {"name", call.args.value("name", "")},
         {"ok", call.args.value("ok", false)},
         {"value", call.args.value("value", Json())}});
    call.responder.resolve(RawJson::null());
  } else if (cmd == "emit_native") {
    // From a thread that is not the main thread, as the sensors emit.
    std::thread([app = call.app, event = call.args.value("event", ""),
                 payload = call.args.value("payload", Json())] {
      app.emit(event, payload);
    }).join();
    call.responder.resolve(RawJson::null());
  } else {
    return false;
  }
  return true;
}

Image red_icon() {
  Image icon{2, 2, {}};
  for (int i = 0; i < 4; ++i) icon.rgba.insert(icon.rgba.end(), {255, 0, 0, 255});
  return icon;
}

Menu tray_menu(const std::string& first) {
  return Menu{{MenuItem{"status", first, false, false}, MenuItem{"", "", true, true},
               MenuItem{"change", "Change", true, false}}};
}

void on_menu(const AppHandle& app, const std::string& id) {
  say({{"kind", "menu"}, {"id", id}});
  if (id != "change") return;
  std::thread([app] {
    // From a worker thread: each change is carried to the main thread.
    Json result = {{"kind", "changed"}};
    result["tooltip"] = app.set_tray_tooltip("main-tray", "Changed tip").has_value();
    result["menu"] = app.set_tray_menu("main-tray", tray_menu("Changed status")).has_value();
    // The new icon comes as packaged PNG data, as the program's own tray icons do.
    auto packaged = packaged_png_image(signed_in_tray_icon_png());
    result["icon"] = packaged && app.set_tray_icon("main-tray", *packaged).has_value();
    result["unknown"] = app.set_tray_tooltip("other-tray", "x").has_value();
    result["has_tray"] = app.has_tray("main-tray");
    say(result);
  }).detach();
}

std::expected<void, std::string> setup(const AppHandle& app, const std::string& mode) {
  app.listen("deep-link://new-url", [](const EventRecord& e) {
    say({{"kind", "deep-link"}, {"payload", Json::parse(e.payload)}});
  });
  app.listen("page-to-native", [](const EventRecord& e) {
    say({{"kind", "native-event"}, {"event", e.event}, {"payload", Json::parse(e.payload)}});
  });
  if (mode == "setup-fail") return std::unexpected(std::string("fixture refuses"));
  if (mode == "slice") {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const bool always_malloc = g_slice_get_config(G_SLICE_CONFIG_ALWAYS_MALLOC) != 0;
    G_GNUC_END_IGNORE_DEPRECATIONS
    say({{"kind", "slice"}, {"always_malloc", always_malloc}});
  }
  if (mode == "page" || mode == "page-bench") {
    const std::string page = mode == "page" ? "index.html?suite=bridge" : "index.html?suite=bench";
    if (auto ok = app.create_window({"main", page, "Shell test", 640, 480}); !ok)
      return std::unexpected(ok.error());
  }
  if (mode == "tray") {
    TrayConfig tray{"main-tray", red_icon(), "Tray tip", tray_menu("Status line"), true, on_menu};
    if (auto ok = app.create_tray(std::move(tray)); !ok) return std::unexpected(ok.error());
  }
  // Whether GTK's settings (and with them its whole widget theme) exist by now.
  const GType settings = g_type_from_name("GtkSettings");
  const bool widget_theme = settings && g_type_class_peek(settings) != nullptr;
  say({{"kind", "ready"}, {"pid", ::getpid()}, {"widget_theme", widget_theme}});
  return {};
}

GtkWidget* first_window() {
  const auto windows = quillora::testing::program_windows();
  return windows.empty() ? nullptr : reinterpret_cast<GtkWidget*>(windows.front());
}

void window_instruction(const AppHandle& app, const std::string& what) {
  using quillora::testing::loaded_gdk_function;
  using quillora::testing::loaded_gtk_function;
  GtkWidget* window = first_window();
  GdkWindow* surface =
      window ? loaded_gtk_function<GdkWindow*(GtkWidget*)>("gtk_widget_get_window")(window)
             : nullptr;
  if (what == "close-notifications") {
    // From a worker thread: the shell carries it to the main thread.
    std::thread([app] {
      app.close_notifications([](const std::expected<void, std::string>& closed) {
        say({{"kind", "notifications-closed"}, {"ok", closed.has_value()}});
      });
    }).detach();
    return;
  }
  if (!surface) return say({{"kind", "window-state"}, {"exists", false}});
  auto* display_of = loaded_gdk_function<GdkDisplay*(GdkWindow*)>("gdk_window_get_display");
  auto* xdisplay_of = loaded_gdk_function<Display*(GdkDisplay*)>("gdk_x11_display_get_xdisplay");
  auto* xid_of = loaded_gdk_function<Window(GdkWindow*)>("gdk_x11_window_get_xid");
  auto* state_of = loaded_gdk_function<GdkWindowState(GdkWindow*)>("gdk_window_get_state");
  if (what == "minimize") {
    XUnmapWindow(xdisplay_of(display_of(surface)), xid_of(surface));
    XFlush(xdisplay_of(display_of(surface)));
    say({{"kind", "minimized"}});
  } else {
    XWindowAttributes attributes{};
    XGetWindowAttributes(xdisplay_of(display_of(surface)), xid_of(surface), &attributes);
    say({{"kind", "window-state"},
         {"exists", true},
         {"iconified", (state_of(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0},
         {"mapped", attributes.map_state != IsUnmapped},
         {"xid", xid_of(surface)},
         // What GTK 3 sends as the Wayland app_id.
         {"prgname", g_get_prgname() ? g_get_prgname() : ""}});
  }
}

void on_second_start(const AppHandle& app, std::vector<std::string> args, std::string cwd) {
  say({{"kind", "callback"}, {"args", args}, {"cwd", cwd}});
  if (args.size() == 2 && args[1] == "close-windows") {
    close_all_windows();
    return;
  }
  if (args.size() == 2 &&
      (args[1] == "minimize" || args[1] == "window-state" || args[1] == "close-notifications")) {
    window_instruction(app, args[1]);
    return;
  }
  if (!app.has_window("main")) {
    auto ok = app.create_window({"main", "index.html?suite=ready", "Shell test", 640, 480});
    say({{"kind", "window"}, {"created", ok.has_value()}});
  } else {
    say({{"kind", "window"},
         {"focused", app.show_window("main").has_value() && app.focus_window("main").has_value()}});
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = env("QL_SHELL_MODE", "idle");
  AppContext context = build_generated_context(quillora::testing::shell_fixture_assets());
  context.config.identifier = env("QL_SHELL_APP_ID", "com.quillora.shelltest");

  Builder builder;
  builder.plugin_opener()
      .plugin_single_instance(on_second_start)
      .plugin_deep_link()
      .plugin_notification(make_desktop_notifier());
  builder.invoke_handler(handle).setup([mode](const AppHandle& app) { return setup(app, mode); });
  auto app = builder.build(std::move(context), argc, argv);
  if (!app) {
    std::fprintf(stderr, "build failed: %s\n", app.error().c_str());
    return 101;
  }
  const int code = app->run();
  say({{"kind", "exit"}, {"code", code}});
  return code;
}
