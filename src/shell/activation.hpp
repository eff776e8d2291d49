#pragma once
// Bringing a window forward with what the launcher of the request gave: an xdg-activation token
// or X11 startup id (a second start's, or this start's own), or the time of the user's click (a
// tray host's). Kept apart from the rest of the shell: the X11 headers define macros (Status,
// None) that clash with its names.

#include <gtk/gtk.h>

#include <cstdint>
#include <string>

namespace quillora::shell {

struct Activation {
  std::string token;
  std::uint32_t timestamp = 0;
};

// Without a token GTK asks the compositor with the window's own last input serial, which a
// Wayland compositor refuses while the user has not typed or clicked in the window.
void present_window(GtkWindow* window, const Activation& activation);

// The server time at the end of an X11 startup id ("..._TIME<time>"); 0 when it has none.
std::uint32_t time_of_startup_id(const std::string& id);

}  // namespace quillora::shell
