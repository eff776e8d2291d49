#pragma once
// Reading a monitor's identity from its EDID block. Every reader checks the block's length
// before it reads, so any byte string is safe input.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillora {

using EdidBytes = std::span<const std::uint8_t>;

inline constexpr std::uint8_t kEdidTagMonitorName = 0xFC;
inline constexpr std::uint8_t kEdidTagSerialNumber = 0xFF;

// Three letters from bytes 8-9 ("?" for a code outside 1-26); empty below 10 bytes.
std::string edid_manufacturer_id(EdidBytes edid);
// The first display descriptor with `tag`, trailing spaces removed; empty when none.
std::string edid_descriptor_text(EdidBytes edid, std::uint8_t tag);
// Printable ASCII of a descriptor's 13 text bytes, up to a NUL or line feed.
std::string edid_text_from_bytes(EdidBytes text);
// The 32-bit serial at offset 12 as "{:08X}"; empty when it is 0 or the block is too short.
std::string edid_serial_number(EdidBytes edid);
// The little-endian product code at offset 10 as "{:04X}"; empty below 12 bytes.
std::string edid_product_code(EdidBytes edid);
// Every byte as two lowercase hexadecimal digits.
std::string edid_hex(EdidBytes edid);
// "Dell (DEL)" for a known vendor id, "Generic" for UNK and GEN, anything else unchanged.
std::string manufacturer_display_name(std::string_view id);

}  // namespace quillora
