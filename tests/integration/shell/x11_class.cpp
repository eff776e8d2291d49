/*
 * Opens a private connection to the default display, reads the window's WM_CLASS hint, then closes
 * the connection before returning.
 */
#include "x11_class.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quillora::testing {

std::optional<WindowClass> x11_window_class(unsigned long xid) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::nullopt;
  XClassHint hint{};
  std::optional<WindowClass> out;
  if (XGetClassHint(display, xid, &hint)) {
    // Null name or class fields become empty strings; both are freed once copied.
    out = WindowClass{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  XCloseDisplay(display);
  return out;
}

}  // namespace quillora::testing
