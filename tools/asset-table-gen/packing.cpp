/*
 * Turns one file into a PackedFile by compressing its whole content as a single Brotli stream at
 * kBrotliQuality. A file whose key ends in ".js" also gets a quoted "sha256-" string of its
 * SHA-256 digest in base64.
 */
#include "packing.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>

namespace quillora::tools {

namespace {

// The smallest window that holds the whole file: the same compression, and the decoder then
// allocates a ring buffer the size of the file instead of the 4 MiB default.
int window_bits_for(std::size_t size) {
  // Starts at the smallest window and grows until the window, less 16 bytes, covers the file. A
  // 1000-byte file stays at 10 bits (1024 - 16 = 1008), while a 2000-byte file needs 11.
  int bits = BROTLI_MIN_WINDOW_BITS;
  while (bits < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << bits) - 16 < size) ++bits;
  return bits;
}

}  // namespace

std::expected<std::string, std::string> brotli_compress(std::string_view data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  // The bound is zero when it would not fit in size_t.
  if (out.empty()) return std::unexpected("file too large to compress");
  // size goes in as the buffer's capacity and comes back as the number of bytes written.
  std::size_t size = out.size();
  const int ok =
      BrotliEncoderCompress(kBrotliQuality, window_bits_for(data.size()), BROTLI_MODE_GENERIC,
                            data.size(), reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                            reinterpret_cast<std::uint8_t*>(out.data()));
  if (ok != BROTLI_TRUE) return std::unexpected("brotli compression failed");
  out.resize(size);
  return out;
}

std::expected<std::string, std::string> csp_sha256(std::string_view data) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    return std::unexpected("SHA-256 failed");
  }
  // 4 * ceil(32 / 3) = 44 base64 characters, plus the terminating NUL that EVP_EncodeBlock writes;
  // n counts the 44 without it.
  std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> b64{};
  const int n = EVP_EncodeBlock(b64.data(), digest.data(), static_cast<int>(digest.size()));
  if (n <= 0) return std::unexpected("base64 encoding failed");
  return "'sha256-" +
         std::string(reinterpret_cast<const char*>(b64.data()), static_cast<std::size_t>(n)) + "'";
}

std::expected<PackedFile, std::string> pack_file(std::string key, std::string_view data) {
  PackedFile file;
  auto compressed = brotli_compress(data);
  if (!compressed) return std::unexpected(compressed.error());
  file.compressed = std::move(*compressed);
  // Only ".js" keys get a hash; every other file keeps an empty script_hash.
  if (key.ends_with(".js")) {
    auto hash = csp_sha256(data);
    if (!hash) return std::unexpected(hash.error());
    file.script_hash = std::move(*hash);
  }
  // The key is moved in last, after ends_with has read it.
  file.key = std::move(key);
  return file;
}

}  // namespace quillora::tools
