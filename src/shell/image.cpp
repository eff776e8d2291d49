/*
 * Converts between PNG data, the shell's Image (either raw 8-bit RGBA rows or PNG bytes kept as
 * they are) and GdkPixbuf. decode_png inflates PNG through a gdk-pixbuf loader and copies the
 * pixels out row by row. packaged_png_image only walks and checks the chunk structure, without
 * inflating anything. pixbuf_from_image goes the other way for raw pixels, and write_png saves
 * either form: kept PNG bytes unchanged, raw pixels encoded afresh.
 */
#include "shell/image.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "shell/pixbuf.hpp"

namespace quillora {

namespace {

// Produces tightly packed rows of four bytes per pixel; a pixbuf without alpha is first given an
// opaque alpha channel so that it fits this layout.
Image image_from_pixbuf(GdkPixbuf* decoded) {
  GObjectPtr<GdkPixbuf> rgba(gdk_pixbuf_get_has_alpha(decoded)
                                 ? GDK_PIXBUF(g_object_ref(decoded))
                                 : gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
  Image image;
  image.width = gdk_pixbuf_get_width(rgba.get());
  image.height = gdk_pixbuf_get_height(rgba.get());
  const auto row = static_cast<std::size_t>(image.width) * 4;
  // The rowstride can exceed width*4 because of padding. For example, width 3 gives 12-byte rows,
  // and with a 16-byte stride the last 4 bytes of each source row are skipped.
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba.get()));
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
  image.rgba.resize(row * static_cast<std::size_t>(image.height));
  for (int y = 0; y < image.height; ++y)
    std::memcpy(image.rgba.data() + row * static_cast<std::size_t>(y),
                pixels + stride * static_cast<std::size_t>(y), row);
  return image;
}

std::uint32_t big_endian(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// zlib's CRC-32 started from 0, the checksum a PNG chunk stores over its type and data.
std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(::crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

}  // namespace

std::expected<Image, std::string> packaged_png_image(std::span<const std::uint8_t> png) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto invalid = [](std::string_view why) {
    return std::unexpected(fmt::format("invalid PNG image: {}", why));
  };
  if (png.size() < sizeof kSignature ||
      !std::equal(std::begin(kSignature), std::end(kSignature), png.begin()))
    return invalid("no PNG signature");
  Image image;
  bool idat = false;
  bool end = false;
  // Each chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC, so it
  // takes length + 12 bytes. A 13-byte IHDR right after the 8-byte signature moves pos from 8 to
  // 33. Bytes after IEND are never looked at.
  for (std::size_t pos = sizeof kSignature; !end;) {
    // Both checks subtract from the remaining size before comparing, so a huge length cannot wrap
    // a sum past the span's end.
    if (png.size() - pos < 12) return invalid("truncated chunk");
    const std::uint32_t length = big_endian(&png[pos]);
    if (length > png.size() - pos - 12) return invalid("truncated chunk");
    const auto type_and_data = png.subspan(pos + 4, std::size_t{length} + 4);
    const std::string_view type(reinterpret_cast<const char*>(type_and_data.data()), 4);
    const std::uint8_t* data = type_and_data.data() + 4;
    if (crc32(type_and_data) != big_endian(data + length)) return invalid("chunk CRC mismatch");
    const bool first = pos == sizeof kSignature;
    // Rejects both a first chunk that is not IHDR and an IHDR that appears later.
    if (first != (type == "IHDR")) return invalid("IHDR is not the first chunk");
    if (type == "IHDR") {
      if (length != 13) return invalid("bad IHDR");
      // Sides are capped at 2^30 so the cast to int cannot turn negative.
      image.width = static_cast<int>(std::min<std::uint32_t>(big_endian(data), 1u << 30));
      image.height = static_cast<int>(std::min<std::uint32_t>(big_endian(data + 4), 1u << 30));
      if (image.width == 0 || image.height == 0) return invalid("empty image");
      // Byte 8 is the bit depth and byte 9 the colour type, where 6 means colour with alpha.
      if (data[8] != 8 || data[9] != 6) return invalid("not 8-bit RGBA");
    }
    idat = idat || type == "IDAT";
    end = type == "IEND";
    pos += std::size_t{length} + 12;
  }
  if (!idat) return invalid("no image data");
  // Only the PNG bytes are kept and rgba stays empty, which is the case write_png saves without
  // re-encoding.
  image.png = png;
  return image;
}

std::expected<Image, std::string> decode_png(std::span<const std::uint8_t> png) {
  GError* raw = nullptr;
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", &raw));
  GErrorPtr error(raw);
  if (!loader) return std::unexpected(fmt::format("PNG decoder unavailable: {}", error_text(raw)));
  bool ok = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &raw) != FALSE;
  error.reset(raw);
  raw = nullptr;
  // After a failed write, close gets no error slot, so the write's error is the one reported;
  // after a good write, close's own error replaces it.
  bool closed = gdk_pixbuf_loader_close(loader.get(), ok ? &raw : nullptr) != FALSE;
  if (ok) error.reset(raw);
  if (!ok || !closed)
    return std::unexpected(fmt::format("invalid PNG image: {}", error_text(error.get())));
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  // The copy in image_from_pixbuf assumes 8-bit RGB(A), so other depths or colour spaces are
  // refused here.
  if (!decoded || gdk_pixbuf_get_colorspace(decoded) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(decoded) != 8)
    return std::unexpected(std::string("invalid PNG image: unsupported pixel format"));
  return image_from_pixbuf(decoded);
}

}  // namespace quillora

namespace quillora::shell {

std::expected<GObjectPtr<GdkPixbuf>, std::string> pixbuf_from_image(const Image& image) {
  constexpr int kMaxSide = 1 << 14;
  // Each side must be 1 to 16384 and the buffer exactly width*height*4 bytes; a 2x3 image needs
  // 24. The cap also keeps width*4 within an int for the rowstride.
  if (image.width <= 0 || image.height <= 0 || image.width > kMaxSide || image.height > kMaxSide ||
      image.rgba.size() !=
          static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
    return std::unexpected(fmt::format("invalid RGBA image: {}x{} with {} bytes", image.width,
                                       image.height, image.rgba.size()));
  // The pixbuf takes its own reference to the copied bytes, so dropping this one leaves the pixels
  // alive.
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                image.height, image.width * 4);
  g_bytes_unref(bytes);
  return GObjectPtr<GdkPixbuf>(pixbuf);
}

Status write_png(const Image& image, const std::string& path) {
  // An image carrying only PNG data is written byte for byte, without decoding.
  if (image.rgba.empty() && !image.png.empty()) {
    GError* raw = nullptr;
    if (!g_file_set_contents(path.c_str(), reinterpret_cast<const gchar*>(image.png.data()),
                             static_cast<gssize>(image.png.size()), &raw)) {
      GErrorPtr error(raw);
      return std::unexpected(fmt::format("cannot write {}: {}", path, error_text(raw)));
    }
    return {};
  }
  auto pixbuf = pixbuf_from_image(image);
  if (!pixbuf) return std::unexpected(pixbuf.error());
  GError* raw = nullptr;
  if (!gdk_pixbuf_save(pixbuf->get(), path.c_str(), "png", &raw, nullptr)) {
    GErrorPtr error(raw);
    return std::unexpected(fmt::format("cannot write {}: {}", path, error_text(raw)));
  }
  return {};
}

}  // namespace quillora::shell
