#include "sensors/monitor/edid.hpp"

#include <array>
#include <optional>

namespace quillora {
namespace {

constexpr std::array<std::size_t, 4> kDescriptorOffsets{54, 72, 90, 108};
constexpr std::size_t kDescriptorBytes = 18;
constexpr std::size_t kDescriptorTextOffset = 5;
constexpr std::size_t kDescriptorTextBytes = 13;

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

std::string upper_hex(std::uint32_t value, int digits) {
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4)
    out[static_cast<std::size_t>(i)] = kUpperHex[value & 0xF];
  return out;
}

char letter(unsigned code) {
  return code >= 1 && code <= 26 ? static_cast<char>('A' + code - 1) : '?';
}

struct Vendor {
  std::string_view id;
  std::string_view name;
};

constexpr std::array kVendors{
    Vendor{"XIA", "Xiaomi"},
    Vendor{"XMI", "Xiaomi"},
    Vendor{"DEL", "Dell"},
    Vendor{"SAM", "Samsung"},
    Vendor{"GSM", "Samsung"},
    Vendor{"SEC", "Samsung"},
    Vendor{"LEN", "Lenovo"},
    Vendor{"HWP", "HP"},
    Vendor{"ACR", "Acer"},
    Vendor{"BEN", "BenQ"},
    Vendor{"BNQ", "BenQ"},
    Vendor{"LGD", "LG Display"},
    Vendor{"IVM", "Iiyama"},
    Vendor{"AUO", "AU Optronics"},
    Vendor{"CMN", "Chi Mei / Innolux"},
    Vendor{"SDC", "Samsung Display"},
    Vendor{"BOE", "BOE"},
    Vendor{"CSO", "CSOT"},
    Vendor{"NEC", "NEC"},
    Vendor{"VSC", "ViewSonic"},
    Vendor{"MSI", "MSI"},
    Vendor{"GWY", "Gateway"},
    Vendor{"PHL", "Philips"},
    Vendor{"APP", "Apple"},
};

// Characters outside ASCII whose full upper-case mapping is ASCII; no other character can
// upper-case into a table id.
struct AsciiUpper {
  std::string_view utf8;
  std::string_view upper;
};
constexpr std::array kAsciiUppers{
    AsciiUpper{"\u00DF", "SS"},  AsciiUpper{"\u0131", "I"},   AsciiUpper{"\u017F", "S"},
    AsciiUpper{"\uFB00", "FF"},  AsciiUpper{"\uFB01", "FI"},  AsciiUpper{"\uFB02", "FL"},
    AsciiUpper{"\uFB03", "FFI"}, AsciiUpper{"\uFB04", "FFL"}, AsciiUpper{"\uFB05", "ST"},
    AsciiUpper{"\uFB06", "ST"},
};

// The upper case of `id` when it is pure ASCII; none when it holds another character.
std::optional<std::string> ascii_upper_case(std::string_view id) {
  std::string out;
  while (!id.empty()) {
    auto c = static_cast<unsigned char>(id.front());
    if (c < 0x80) {
      out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
      id.remove_prefix(1);
      continue;
    }
    bool mapped = false;
    for (const auto& entry : kAsciiUppers) {
      if (id.starts_with(entry.utf8)) {
        out += entry.upper;
        id.remove_prefix(entry.utf8.size());
        mapped = true;
        break;
      }
    }
    if (!mapped) return std::nullopt;
  }
  return out;
}

}  // namespace

std::string edid_manufacturer_id(EdidBytes edid) {
  if (edid.size() < 10) return {};
  unsigned word = (static_cast<unsigned>(edid[8]) << 8) | edid[9];
  return {letter((word >> 10) & 0x1F), letter((word >> 5) & 0x1F), letter(word & 0x1F)};
}

std::string edid_text_from_bytes(EdidBytes text) {
  std::string out;
  for (std::uint8_t byte : text) {
    if (byte == 0x00 || byte == 0x0A) break;
    if (byte >= 0x20 && byte <= 0x7E) out += static_cast<char>(byte);
  }
  return out;
}

std::string edid_descriptor_text(EdidBytes edid, std::uint8_t tag) {
  for (std::size_t offset : kDescriptorOffsets) {
    if (edid.size() < offset + kDescriptorBytes) break;
    auto block = edid.subspan(offset, kDescriptorBytes);
    if (block[0] != 0 || block[1] != 0 || block[2] != 0 || block[3] != tag || block[4] != 0)
      continue;
    std::string text =
        edid_text_from_bytes(block.subspan(kDescriptorTextOffset, kDescriptorTextBytes));
    // Only printable ASCII is kept, so a space is the only white space left to trim.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  return {};
}

std::string edid_serial_number(EdidBytes edid) {
  if (edid.size() < 16) return {};
  std::uint32_t value =
      static_cast<std::uint32_t>(edid[12]) | static_cast<std::uint32_t>(edid[13]) << 8 |
      static_cast<std::uint32_t>(edid[14]) << 16 | static_cast<std::uint32_t>(edid[15]) << 24;
  return value == 0 ? std::string() : upper_hex(value, 8);
}

std::string edid_product_code(EdidBytes edid) {
  if (edid.size() < 12) return {};
  return upper_hex(static_cast<std::uint32_t>(edid[10]) | static_cast<std::uint32_t>(edid[11]) << 8,
                   4);
}

std::string edid_hex(EdidBytes edid) {
  std::string out;
  out.reserve(edid.size() * 2);
  for (std::uint8_t byte : edid) {
    out += kLowerHex[byte >> 4];
    out += kLowerHex[byte & 0xF];
  }
  return out;
}

std::string manufacturer_display_name(std::string_view id) {
  auto upper = ascii_upper_case(id);
  if (upper && upper->size() == 3) {
    if (*upper == "UNK" || *upper == "GEN") return "Generic";
    for (const auto& vendor : kVendors) {
      if (vendor.id == *upper) return std::string(vendor.name) + " (" + std::string(id) + ")";
    }
  }
  return std::string(id);
}

}  // namespace quillora
