#pragma once
// WM_CLASS of an X11 window as another client of the display sees it.
#include <optional>
#include <string>

namespace quillora::testing {

struct WindowClass {
  std::string name;   // res_name
  std::string klass;  // res_class
};

std::optional<WindowClass> x11_window_class(unsigned long xid);

}  // namespace quillora::testing
