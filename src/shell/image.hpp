#pragma once
// PNG decoding into the shell's raw RGBA images.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "app_shell/image.hpp"

namespace quillora {

// Decodes PNG data into 8-bit RGBA (an image without alpha gets an opaque one).
[[nodiscard]] std::expected<Image, std::string> decode_png(std::span<const std::uint8_t> png);

// A packaged 8-bit RGBA PNG (data of static storage) as an image that keeps the PNG as it is:
// the chunk layout, every chunk's CRC and the header are checked, the pixels are not inflated.
[[nodiscard]] std::expected<Image, std::string> packaged_png_image(
    std::span<const std::uint8_t> png);

}  // namespace quillora
