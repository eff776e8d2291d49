/*
 * Tests how PNG images are taken from packaged icon bytes, written to files, and how the tray's
 * icon folder is removed. packaged_png_image checks the chunk layout, CRCs and header fields of
 * embedded PNG bytes. It returns an Image that refers to those bytes without decoding any pixels.
 * write_png writes such data as it is, but encodes an Image that holds only pixels. The damaged
 * PNGs are built by hand: with_header edits the IHDR data and recomputes its CRC, so only the
 * intended field is wrong.
 */
#include "shell/image.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "package/icons.hpp"
#include "shell/pixbuf.hpp"
#include "shell/tray.hpp"

namespace quillora {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::span<const std::uint8_t> s) { return Bytes(s.begin(), s.end()); }

// Plain zlib CRC-32 started from 0: the checksum a PNG chunk carries over its type and data.
std::uint32_t crc(const std::uint8_t* p, std::size_t n) {
  return static_cast<std::uint32_t>(crc32(0, p, static_cast<uInt>(n)));
}

// Big-endian, as PNG stores chunk lengths and CRCs.
void put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// The signed-in icon with its IHDR changed by `edit`, the CRC made right again.
Bytes with_header(void (*edit)(std::uint8_t* ihdr_data)) {
  // The offsets follow the PNG layout: 8 signature bytes, then IHDR's length at 8, its type at 12,
  // its 13 data bytes at 16 and its CRC at 29. The CRC covers the 17 bytes of type and data.
  Bytes png = bytes_of(signed_in_tray_icon_png());
  edit(&png[16]);
  put32(&png[29], crc(&png[12], 17));
  return png;
}

TEST(PackagedPng, PackagedIconsKeepTheirPngAndAreNotInflated) {
  struct Row {
    const char* name;
    std::span<const std::uint8_t> png;
    int size;
  } rows[] = {{"signed in", signed_in_tray_icon_png(), 44},
              {"signed out", signed_out_tray_icon_png(), 1024}};
  for (const auto& row : rows) {
    auto image = packaged_png_image(row.png);
    ASSERT_TRUE(image) << row.name << ": " << image.error();
    EXPECT_EQ(image->width, row.size) << row.name;
    EXPECT_EQ(image->height, row.size) << row.name;
    EXPECT_TRUE(image->rgba.empty()) << row.name << ": no pixels held";
    EXPECT_EQ(image->png.data(), row.png.data()) << row.name << ": the packaged data, not a copy";
    EXPECT_EQ(image->png.size(), row.png.size()) << row.name;
  }
}

TEST(PackagedPng, DamagedOrUnsuitableDataIsAnError) {
  const Bytes good = bytes_of(signed_in_tray_icon_png());
  Bytes bad_signature = good;
  bad_signature[1] = 'Q';
  Bytes flipped = good;
  flipped[good.size() / 2] ^= 0x40;  // inside the image data
  // The last 12 bytes are the IEND chunk (a zero length, its type and its CRC), so cutting them
  // leaves the reader short of a chunk.
  Bytes no_end(good.begin(), good.end() - 12);
  // Signature plus IHDR is 8 + 25 = 33 bytes. Appending IEND then gives a well-formed file with no
  // image data chunk.
  Bytes no_data(good.begin(), good.begin() + 33);  // signature and IHDR
  no_data.insert(no_data.end(), good.end() - 12, good.end());
  // In the IHDR data, bytes 0 to 3 are the width, byte 8 the bit depth and byte 9 the colour type;
  // 2 is RGB without alpha.
  const Bytes rgb = with_header([](std::uint8_t* h) { h[9] = 2; });
  const Bytes sixteen_bit = with_header([](std::uint8_t* h) { h[8] = 16; });
  const Bytes empty = with_header([](std::uint8_t* h) { put32(h, 0); });
  Bytes header_second = good;  // IHDR's type renamed: the first chunk is no header
  header_second[12] = 'i';
  // The CRC is recomputed so the reader gets past the checksums and fails only on the order of the
  // chunks.
  put32(&header_second[29], crc(&header_second[12], 17));
  struct Row {
    const char* name;
    Bytes png;
    std::string error;
  } rows[] = {
      {"empty input", {}, "invalid PNG image: no PNG signature"},
      {"signature", bad_signature, "invalid PNG image: no PNG signature"},
      {"cut in the header", Bytes(good.begin(), good.begin() + 20), "invalid PNG image: truncated chunk"},
      {"no end chunk", no_end, "invalid PNG image: truncated chunk"},
      {"flipped bit", flipped, "invalid PNG image: chunk CRC mismatch"},
      {"no image data", no_data, "invalid PNG image: no image data"},
      {"RGB without alpha", rgb, "invalid PNG image: not 8-bit RGBA"},
      {"16 bits a sample", sixteen_bit, "invalid PNG image: not 8-bit RGBA"},
      {"zero width", empty, "invalid PNG image: empty image"},
      {"header not first", header_second, "invalid PNG image: IHDR is not the first chunk"},
  };
  for (const auto& row : rows) {
    auto image = packaged_png_image(row.png);
    ASSERT_FALSE(image) << row.name;
    EXPECT_EQ(image.error(), row.error) << row.name;
  }
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(WritePng, PackagedPngIsWrittenAsItIsAndPixelsAreEncoded) {
  // The process id in the name keeps concurrent test runs apart.
  const fs::path dir = fs::temp_directory_path() / ("ql-image-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  auto packaged = packaged_png_image(signed_out_tray_icon_png());
  ASSERT_TRUE(packaged);
  ASSERT_TRUE(shell::write_png(*packaged, (dir / "packaged.png").string()));
  const auto expected = signed_out_tray_icon_png();
  EXPECT_EQ(file_bytes(dir / "packaged.png"),
            std::string(reinterpret_cast<const char*>(expected.data()), expected.size()));

  // Pixels without PNG data still go through the encoder and come back the same.
  const Image pixels{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
  // Two RGBA pixels, opaque red and then blue at alpha 128, are written and decoded back to
  // compare byte for byte.
  ASSERT_TRUE(shell::write_png(pixels, (dir / "pixels.png").string()));
  const std::string written = file_bytes(dir / "pixels.png");
  auto decoded = decode_png(std::span(reinterpret_cast<const std::uint8_t*>(written.data()),
                                      written.size()));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, 2);
  EXPECT_EQ(decoded->rgba, pixels.rgba);

  // The parent folder does not exist, and the write reports failure rather than creating it.
  EXPECT_FALSE(shell::write_png(*packaged, (dir / "missing" / "x.png").string()));
  fs::remove_all(dir);
}

// The tray's icon folder goes with everything in it, but a symlink in it (or in its place) is
// removed without following it: what it points to stays.
TEST(IconDir, RemovalTakesTheFolderAndNothingASymlinkPointsTo) {
  const fs::path root =
      fs::temp_directory_path() / ("ql-icon-dir-test-" + std::to_string(::getpid()));
  // Clears anything an earlier run with the same pid left behind.
  fs::remove_all(root);
  const fs::path outside = root / "outside";
  fs::create_directories(outside / "folder");
  std::ofstream(outside / "folder" / "kept.png") << "x";
  std::ofstream(outside / "kept.png") << "x";

  const fs::path dir = root / "icons";
  fs::create_directories(dir / "nested" / "deeper");
  std::ofstream(dir / "tray-1.png") << "x";
  std::ofstream(dir / "nested" / "deeper" / "tray-2.png") << "x";
  // Links at the top and nested, to a folder and to a file, all point outside the folder being
  // removed.
  fs::create_directory_symlink(outside / "folder", dir / "linked-folder");
  fs::create_directory_symlink(outside / "folder", dir / "nested" / "linked-folder");
  fs::create_symlink(outside / "kept.png", dir / "linked.png");
  shell::remove_icon_dir(dir.string());
  // symlink_status is used so that a dangling link left behind would still count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));

  const fs::path link = root / "icons-link";
  fs::create_directory_symlink(outside / "folder", link);
  // Here the path itself is a symlink, and removing it must leave its target folder in place.
  shell::remove_icon_dir(link.string());
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));

  EXPECT_TRUE(fs::exists(outside / "folder" / "kept.png"));
  EXPECT_TRUE(fs::exists(outside / "kept.png"));
  shell::remove_icon_dir((root / "missing").string());  // nothing there: nothing happens
  fs::remove_all(root);
}

}  // namespace
}  // namespace quillora
