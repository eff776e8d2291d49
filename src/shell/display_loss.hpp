#pragma once
// The X display going away (the X server ended, the session closed) ends the process inside
// Xlib's I/O error handler, where GDK exits with code 1 and the event loop never returns.

#include <functional>

namespace quillora::shell {

// Runs `cleanup` on the main thread when the X display is lost, just before GDK ends the
// process as it did before. Call once the display is open; a no-op on other backends.
void on_display_lost(std::function<void()> cleanup);

}  // namespace quillora::shell
