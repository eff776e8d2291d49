#pragma once
// Writes generated C++ sources: byte strings as literals, the asset table, text lists.

#include <string>
#include <string_view>
#include <vector>

#include "packing.hpp"

namespace quillora::tools {

// A C++ string literal (possibly several adjacent ones) holding exactly `bytes`.
[[nodiscard]] std::string cpp_literal(std::string_view bytes);

// Source defining `quillora::AssetTable <symbol>()`; `files` must be sorted by key.
[[nodiscard]] std::string write_asset_table(const std::vector<PackedFile>& files,
                                            std::string_view symbol);
// Source defining `std::vector<std::string> <symbol>()` returning the texts in order.
[[nodiscard]] std::string write_text_list(const std::vector<std::string>& texts,
                                          std::string_view symbol);
// Source defining `std::span<const std::uint8_t> <symbol>()` over the embedded bytes; `packed`
// puts them with the packed files, for bytes a start never reads.
[[nodiscard]] std::string write_byte_span(std::string_view bytes, std::string_view symbol,
                                          bool packed = false);

}  // namespace quillora::tools
