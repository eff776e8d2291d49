#pragma once
// Builds EDID base blocks from their fields, with a valid checksum, for the monitor tests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillora::testing {

struct EdidDescriptor {
  std::uint8_t tag = 0x10;
  std::vector<std::uint8_t> text;  // up to 13 bytes, padded with zeros
};

struct EdidFields {
  std::uint8_t mfr_hi = 0x10;  // DEL
  std::uint8_t mfr_lo = 0xAC;
  std::uint16_t product = 0x1234;
  std::uint32_t serial = 0;
  std::uint8_t week = 1;
  std::uint8_t year_offset = 30;
  // The four descriptor slots at 54, 72, 90 and 108; empty slots hold a dummy descriptor.
  std::vector<std::optional<EdidDescriptor>> descriptors;
};

inline std::vector<std::uint8_t> text_bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

inline EdidDescriptor name_descriptor(const std::string& text) { return {0xFC, text_bytes(text)}; }
inline EdidDescriptor serial_descriptor(const std::string& text) {
  return {0xFF, text_bytes(text)};
}

inline std::vector<std::uint8_t> build_edid(const EdidFields& f) {
  std::vector<std::uint8_t> e(128, 0);
  const std::uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  for (int i = 0; i < 8; ++i) e[static_cast<std::size_t>(i)] = header[i];
  e[8] = f.mfr_hi;
  e[9] = f.mfr_lo;
  e[10] = static_cast<std::uint8_t>(f.product & 0xFF);
  e[11] = static_cast<std::uint8_t>(f.product >> 8);
  for (int i = 0; i < 4; ++i)
    e[12 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(f.serial >> (8 * i));
  e[16] = f.week;
  e[17] = f.year_offset;
  e[18] = 1;
  e[19] = 4;
  for (std::size_t slot = 0; slot < 4; ++slot) {
    std::size_t at = 54 + 18 * slot;
    EdidDescriptor d = slot < f.descriptors.size() && f.descriptors[slot] ? *f.descriptors[slot]
                                                                          : EdidDescriptor{};
    e[at + 3] = d.tag;
    for (std::size_t i = 0; i < d.text.size() && i < 13; ++i) e[at + 5 + i] = d.text[i];
  }
  unsigned sum = 0;
  for (std::size_t i = 0; i < 127; ++i) sum += e[i];
  e[127] = static_cast<std::uint8_t>((256 - sum % 256) % 256);
  return e;
}

}  // namespace quillora::testing
