#pragma once
// The image value that the handle, the tray and the packaged icons pass around.

#include <cstdint>
#include <span>
#include <vector>

namespace quillora {

// Raw RGBA image, rows top to bottom, four bytes a pixel. A packaged image may come as its PNG
// data alone (`png`, of static storage): then `rgba` is empty, and whoever needs a file (the
// tray) uses the PNG as it is rather than decoding and encoding it again.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  std::span<const std::uint8_t> png{};
};

}  // namespace quillora
