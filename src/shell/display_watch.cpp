/*
 * Opens its own display connection for a process without GTK and watches its descriptor from the
 * GLib main loop. watch_display tries Wayland and then X11, each only if GDK_BACKEND allows it,
 * and registers a handler that reads the pending traffic. When the connection reports hangup or
 * error, or a read fails, display_lost prints the display name, runs `lost` at most once and ends
 * the process with code 1. The Watch is allocated on the heap and given to the handler as its
 * data, so it stays alive for as long as the main loop may call the handler.
 */
#include "shell/display_watch.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <wayland-client-core.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "common/fatal.hpp"

namespace quillora::shell {
namespace {

struct Watch {
  std::function<void()> lost;
  std::string name;
  wl_display* wayland = nullptr;
  xcb_connection_t* x11 = nullptr;
};

[[noreturn]] void display_lost(Watch& watch) {
  fmt::print(stderr, "The connection to the display {} was lost\n", watch.name);
  // `lost` is cleared before it is called, so reaching this again while it runs cannot call it a
  // second time.
  if (auto lost = std::exchange(watch.lost, nullptr)) lost();
  end_process(1);
}

gboolean on_wayland(gint, GIOCondition condition, gpointer data) {
  auto& watch = *static_cast<Watch*>(data);
  // Nothing is bound, so the compositor has nothing to say but errors; a read that fails or
  // meets the end of the stream is the loss.
  if ((condition & (G_IO_HUP | G_IO_ERR)) || wl_display_dispatch(watch.wayland) < 0)
    display_lost(watch);
  return G_SOURCE_CONTINUE;
}

gboolean on_x11(gint, GIOCondition, gpointer data) {
  auto& watch = *static_cast<Watch*>(data);
  while (xcb_generic_event_t* event = xcb_poll_for_event(watch.x11)) std::free(event);
  if (xcb_connection_has_error(watch.x11)) display_lost(watch);
  return G_SOURCE_CONTINUE;
}

// An empty GDK_BACKEND allows every backend. Otherwise it is a comma-separated list in which "*"
// matches any name: "x11,*" allows wayland, while "x11" alone does not.
bool allows(std::string_view backends, std::string_view name) {
  if (backends.empty()) return true;
  while (!backends.empty()) {
    const auto comma = backends.find(',');
    const std::string_view entry = backends.substr(0, comma);
    if (entry == "*" || entry == name) return true;
    if (comma == std::string_view::npos) break;
    backends.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::expected<void, std::string> watch_display(std::function<void()> lost) {
  const char* backend_setting = std::getenv("GDK_BACKEND");
  const std::string_view backends = backend_setting ? backend_setting : "";
  auto* watch = new Watch{std::move(lost), {}, nullptr, nullptr};  // for the process's life
  constexpr auto kConditions = static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR);
  std::string tried;
  if (allows(backends, "wayland")) {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    watch->name = name ? name : "wayland-0";
    if ((watch->wayland = wl_display_connect(nullptr))) {
      g_unix_fd_add(wl_display_get_fd(watch->wayland), kConditions, on_wayland, watch);
      return {};
    }
    tried = watch->name;
  }
  if (allows(backends, "x11")) {
    const char* name = std::getenv("DISPLAY");
    watch->name = name ? name : "";
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(connection)) {
      watch->x11 = connection;
      g_unix_fd_add(xcb_get_file_descriptor(connection), kConditions, on_x11, watch);
      return {};
    }
    xcb_disconnect(connection);
    // With both backends tried, the error names both displays, e.g. "cannot open display:
    // wayland-0 or :0".
    tried += (tried.empty() ? "" : " or ") + watch->name;
  }
  delete watch;
  return std::unexpected(fmt::format("cannot open display: {}", tried));
}

}  // namespace quillora::shell
