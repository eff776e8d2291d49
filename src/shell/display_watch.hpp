#pragma once
// A start without a window has no GTK and so no display connection of GTK's; yet a desktop
// program ends with its display (the session closed, the X server or compositor ended), as GDK
// makes it. The display watch holds the connection GDK would open (as GDK_BACKEND allows:
// Wayland, then X11) and ends the process when it breaks. Main thread only.

#include <expected>
#include <functional>
#include <string>

namespace quillora::shell {

// Connects to the display and watches the connection from the main loop. When it breaks,
// `lost` runs and the process ends with code 1. The error says why no display could be opened.
[[nodiscard]] std::expected<void, std::string> watch_display(std::function<void()> lost);

}  // namespace quillora::shell
