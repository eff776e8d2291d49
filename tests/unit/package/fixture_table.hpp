#pragma once
#include <filesystem>
#include <fstream>
#include <string>

#include "package/assets.hpp"

namespace quillora::testing {

// Generated at build time from tests/fixtures/package/site.
AssetTable fixture_asset_table();

// The bytes of a file under tests/fixtures/package/site ("" when it cannot be read).
inline std::string site_file(const std::string& relative) {
  const auto path =
      std::filesystem::path(QL_FIXTURES_DIR) / "package/site" / std::filesystem::u8path(relative);
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string data(static_cast<std::size_t>(static_cast<std::streamoff>(in.tellg())), '\0');
  in.seekg(0);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  return in ? data : std::string{};
}

}  // namespace quillora::testing
