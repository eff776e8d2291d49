#pragma once
// Raw RGBA images to and from gdk-pixbuf, for window and tray icons.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <expected>
#include <string>

#include "app_shell/app_handle.hpp"
#include "gnome/glib_ptr.hpp"

namespace quillora::shell {

// A pixbuf holding a copy of `image`; an error when its size and data do not agree.
[[nodiscard]] std::expected<GObjectPtr<GdkPixbuf>, std::string> pixbuf_from_image(
    const Image& image);

// Writes `image` as a PNG file at `path`; an image that carries its PNG data is written as it is.
[[nodiscard]] Status write_png(const Image& image, const std::string& path);

}  // namespace quillora::shell
