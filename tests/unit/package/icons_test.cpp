#include "package/icons.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "package/context.hpp"

namespace quillora {
namespace {

struct Png {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int depth = 0;
  int colour = 0;
  std::string idat;
};

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// Reads the header and joins the image data chunks; enough to check our own icons.
std::optional<Png> read_png(std::span<const std::uint8_t> bytes) {
  static const std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < 8 || !std::equal(kSignature, kSignature + 8, bytes.begin())) {
    return std::nullopt;
  }
  Png png;
  std::size_t pos = 8;
  while (pos + 12 <= bytes.size()) {
    const std::uint32_t length = be32(&bytes[pos]);
    const std::string type(reinterpret_cast<const char*>(&bytes[pos + 4]), 4);
    if (pos + 12 + length > bytes.size()) return std::nullopt;
    const std::uint8_t* data = &bytes[pos + 8];
    if (type == "IHDR" && length >= 13) {
      png.width = be32(data);
      png.height = be32(data + 4);
      png.depth = data[8];
      png.colour = data[9];
    } else if (type == "IDAT") {
      png.idat.append(reinterpret_cast<const char*>(data), length);
    }
    pos += 12 + length;
  }
  return png;
}

// Raw RGBA of a PNG whose rows all use filter 0 (what the icon generator writes).
std::optional<std::vector<std::uint8_t>> unfiltered_rgba(const Png& png) {
  const std::size_t stride = std::size_t{png.width} * 4 + 1;
  std::vector<std::uint8_t> raw(stride * png.height);
  uLongf size = raw.size();
  if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(png.idat.data()),
                 png.idat.size()) != Z_OK ||
      size != raw.size()) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> rgba;
  for (std::size_t row = 0; row < png.height; ++row) {
    if (raw[row * stride] != 0) return std::nullopt;
    rgba.insert(rgba.end(), raw.begin() + static_cast<long>(row * stride + 1),
                raw.begin() + static_cast<long>((row + 1) * stride));
  }
  return rgba;
}

TEST(TrayIcons, SizesAndFormat) {
  struct Row {
    const char* name;
    std::span<const std::uint8_t> bytes;
    std::uint32_t size;
    std::uint8_t colour;
  };
  const Row rows[] = {
      {"signed_in", signed_in_tray_icon_png(), 44, 0},
      {"signed_out", signed_out_tray_icon_png(), 1024, 255},
  };
  for (const auto& row : rows) {
    auto png = read_png(row.bytes);
    ASSERT_TRUE(png) << row.name;
    EXPECT_EQ(png->width, row.size) << row.name;
    EXPECT_EQ(png->height, row.size) << row.name;
    EXPECT_EQ(png->depth, 8) << row.name;
    EXPECT_EQ(png->colour, 6) << row.name << ": RGBA";
    auto rgba = unfiltered_rgba(*png);
    ASSERT_TRUE(rgba) << row.name;
    for (std::size_t i = 0; i < rgba->size(); i += 4) {
      ASSERT_EQ((*rgba)[i], row.colour) << row.name << " pixel " << i / 4;
    }
    EXPECT_EQ((*rgba)[3], 0) << row.name << ": top-left corner is transparent";
  }
}

TEST(TrayIcons, SignedOutHasTheCircleAtTheUpperRight) {
  auto rgba = unfiltered_rgba(*read_png(signed_out_tray_icon_png()));
  ASSERT_TRUE(rgba);
  auto alpha = [&](int x, int y) {
    return (*rgba)[(static_cast<std::size_t>(y) * 1024 + x) * 4 + 3];
  };
  EXPECT_EQ(alpha(850, 174), 255);  // inside the circle
  EXPECT_EQ(alpha(1020, 4), 0);     // the very corner stays clear
  EXPECT_EQ(alpha(512, 400), 255);  // the glyph itself
}

TEST(WindowIcon, HicolorIconIsTheDefaultWindowIconPixelForPixel) {
  std::ifstream in(std::filesystem::path(QL_SOURCE_DIR) /
                       "packaging/icons/hicolor/256x256/com.quillora.client.png",
                   std::ios::binary | std::ios::ate);
  ASSERT_TRUE(in);
  std::vector<std::uint8_t> bytes(
      static_cast<std::size_t>(static_cast<std::streamoff>(in.tellg())));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(in);
  auto png = read_png(bytes);
  ASSERT_TRUE(png);
  auto rgba = unfiltered_rgba(*png);
  ASSERT_TRUE(rgba);
  EXPECT_EQ(*rgba, default_window_icon().rgba);
}

}  // namespace
}  // namespace quillora
