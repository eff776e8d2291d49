#pragma once
// Compression and hashing of one packaged file.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::tools {

inline constexpr int kBrotliQuality = 11;

struct PackedFile {
  std::string key;          // "/assets/x.svg"
  std::string compressed;   // one Brotli stream of the whole file
  std::string script_hash;  // "'sha256-...'" for a ".js" key, else empty
};

[[nodiscard]] std::expected<std::string, std::string> brotli_compress(std::string_view data);
// "'sha256-<standard base64 of the SHA-256 digest>'".
[[nodiscard]] std::expected<std::string, std::string> csp_sha256(std::string_view data);
[[nodiscard]] std::expected<PackedFile, std::string> pack_file(std::string key,
                                                               std::string_view data);

}  // namespace quillora::tools
