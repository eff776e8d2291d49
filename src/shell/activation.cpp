/*
 * Brings a GTK window to the front with a launcher's activation data. On Wayland the token becomes
 * the display's startup notification id. On X11 it becomes the window's startup id and can supply
 * the timestamp. A nonzero timestamp is passed to gtk_window_present_with_time; otherwise the
 * window is presented plainly.
 */
#include "shell/activation.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cstdlib>

namespace quillora::shell {

std::uint32_t time_of_startup_id(const std::string& id) {
  const auto at = id.rfind("_TIME");
  if (at == std::string::npos) return 0;
  char* end = nullptr;
  const unsigned long time = std::strtoul(id.c_str() + at + 5, &end, 10);
  // Only digits that run to the end of the id count. Example: "x_TIME123" gives 123, while
  // "x_TIME12a" or "x_TIME" gives 0.
  return end != id.c_str() + at + 5 && *end == '\0' ? static_cast<std::uint32_t>(time) : 0;
}

void present_window(GtkWindow* window, const Activation& activation) {
  std::uint32_t timestamp = activation.timestamp;
  if (!activation.token.empty()) {
    [[maybe_unused]] GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
#ifdef GDK_WINDOWING_WAYLAND
    // GDK hands the display's startup id to the compositor at the next focus request.
    if (GDK_IS_WAYLAND_DISPLAY(display))
      gdk_wayland_display_set_startup_notification_id(display, activation.token.c_str());
#endif
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) {
      gtk_window_set_startup_id(window, activation.token.c_str());
      // A timestamp given in the activation wins; the id's time only fills in when it is 0.
      if (!timestamp) timestamp = time_of_startup_id(activation.token);
    }
#endif
  }
  if (timestamp)
    gtk_window_present_with_time(window, timestamp);
  else
    gtk_window_present(window);
}

}  // namespace quillora::shell
