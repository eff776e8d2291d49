#include "shell/display_loss.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <cstdlib>
#include <utility>

// Last: Xlib's macros (Status, None, True...) would rename names of the headers above.
#include <X11/Xlib.h>

namespace quillora::shell {
namespace {

XIOErrorHandler previous_handler = nullptr;

std::function<void()>& cleanup_hook() {
  static auto* hook = new std::function<void()>();  // still there while the process ends
  return *hook;
}

int on_io_error(Display* display) {
  if (auto cleanup = std::exchange(cleanup_hook(), nullptr)) cleanup();
  if (previous_handler) previous_handler(display);
  std::_Exit(1);  // an I/O error handler must not return
}

}  // namespace

void on_display_lost(std::function<void()> cleanup) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  cleanup_hook() = std::move(cleanup);
  XIOErrorHandler replaced = XSetIOErrorHandler(on_io_error);
  if (replaced != on_io_error) previous_handler = replaced;
}

}  // namespace quillora::shell
