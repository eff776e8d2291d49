#pragma once
// The tray icons, packaged into the executable as PNG files.

#include <cstdint>
#include <span>

namespace quillora {

// 44 x 44 RGBA: the logo glyph in black on a transparent background.
[[nodiscard]] std::span<const std::uint8_t> signed_in_tray_icon_png();
// 1024 x 1024 RGBA: the glyph in white with a filled circle at its upper right.
[[nodiscard]] std::span<const std::uint8_t> signed_out_tray_icon_png();

}  // namespace quillora
