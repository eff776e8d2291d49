#pragma once
// The embedded front end: every file a Brotli stream, keyed by its absolute URL path. The build
// lays the entries out sorted by key bytes, so a lookup is one binary search and an exact
// comparison.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quillora {

// One packaged file. Both views point at constant data of the executable.
struct AssetEntry {
  std::string_view key;    // "/main.js": UTF-8, "/" separated, case-sensitive
  std::string_view value;  // the whole file as one Brotli stream
};

enum class CspHashKind { Script, Style };

// "'sha256-<standard base64>'" of one script file.
struct CspHash {
  CspHashKind kind = CspHashKind::Script;
  std::string_view text;
};

using ScriptHashList = std::span<const CspHash>;

class AssetTable {
 public:
  AssetTable() = default;
  // `entries` must be sorted by key bytes with no duplicate key (fatal otherwise).
  AssetTable(std::span<const AssetEntry> entries, ScriptHashList script_hashes);

  // The decompressed file, or nullopt when the key is absent or its stream does not decode.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  [[nodiscard]] bool contains(std::string_view key) const;

  [[nodiscard]] std::span<const AssetEntry> entries() const { return entries_; }
  // Consulted only when a content security policy is configured (never, in this program).
  [[nodiscard]] ScriptHashList script_hashes() const { return script_hashes_; }

 private:
  [[nodiscard]] const AssetEntry* find(std::string_view key) const;

  std::span<const AssetEntry> entries_;
  ScriptHashList script_hashes_;
};

// Decodes one whole Brotli stream through 4,096-byte input and output windows; nullopt when
// the stream is damaged, cut short or followed by stray bytes.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> brotli_decompress(std::string_view stream);

// The compiled-in front end (generated at build time).
[[nodiscard]] AssetTable generated_asset_table();

}  // namespace quillora
