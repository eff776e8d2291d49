#include "sensors/monitor/monitor_info.hpp"

#include <algorithm>
#include <array>

#include "sensors/monitor/edid.hpp"

namespace quillora {
namespace {

constexpr std::size_t kEdidOffsetWeek = 16;
constexpr std::size_t kEdidOffsetYear = 17;
constexpr unsigned kEdidYearBase = 1990;
constexpr std::size_t kHardwareIdMinBytes = 7;

constexpr std::array<std::string_view, 25> kWhiteSpace{
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

std::size_t leading_space(std::string_view text) {
  for (auto space : kWhiteSpace)
    if (text.starts_with(space)) return space.size();
  return 0;
}

std::size_t trailing_space(std::string_view text) {
  for (auto space : kWhiteSpace)
    if (text.ends_with(space)) return space.size();
  return 0;
}

// Length of the UTF-8 character that starts `text`; a stray byte counts as one character.
std::size_t character_length(std::string_view text) {
  auto lead = static_cast<unsigned char>(text.front());
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (length > text.size()) return 1;
  for (std::size_t i = 1; i < length; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 1;
  return length;
}

// Characters [first, first + count) of `text`, fewer when the text is shorter.
std::string_view characters(std::string_view text, std::size_t first, std::size_t count) {
  std::size_t begin = 0;
  for (std::size_t i = 0; i < first && begin < text.size(); ++i)
    begin += character_length(text.substr(begin));
  std::size_t end = begin;
  for (std::size_t i = 0; i < count && end < text.size(); ++i)
    end += character_length(text.substr(end));
  return text.substr(begin, end - begin);
}

void decode_edid(EdidBytes edid, MonitorInfo& info) {
  info.edidHex = edid_hex(edid);
  info.rawEdidLen = edid.size();
  info.manufacturerId = edid_manufacturer_id(edid);
  info.manufacturer = manufacturer_display_name(info.manufacturerId);
  info.monitorName = edid_descriptor_text(edid, kEdidTagMonitorName);
  if (edid.size() >= 12) {
    info.productCode = edid_product_code(edid);
    info.serialNumber = edid_descriptor_text(edid, kEdidTagSerialNumber);
    if (info.serialNumber.empty()) info.serialNumber = edid_serial_number(edid);
  }
  if (edid.size() > kEdidOffsetYear) {
    info.manufactureWeek = edid[kEdidOffsetWeek];
    info.manufactureYear = static_cast<std::uint16_t>(kEdidYearBase + edid[kEdidOffsetYear]);
  }
}

void apply_hardware_id(std::string_view hardware_id, MonitorInfo& info) {
  if (!info.manufacturer.empty() || hardware_id.size() < kHardwareIdMinBytes) return;
  std::string_view vendor = characters(hardware_id, 0, 3);
  std::string_view product = characters(hardware_id, 3, 4);
  if (vendor.empty() || product.empty()) return;
  info.manufacturer = manufacturer_display_name(vendor);
  if (info.manufacturerId.empty()) info.manufacturerId = vendor;
  if (info.productCode.empty()) info.productCode = product;
}

}  // namespace

std::string trim_unicode_white_space(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return std::string(text);
}

MonitorInfo build_monitor_info(const platform::DisplayMonitor& monitor) {
  MonitorInfo info;
  info.deviceName = monitor.device_name;
  info.deviceString = monitor.device_string;
  info.deviceId = monitor.device_id;
  if (monitor.edid) decode_edid(*monitor.edid, info);
  apply_hardware_id(monitor.hardware_id, info);
  if (info.monitorName.empty()) info.monitorName = trim_unicode_white_space(monitor.friendly_name);
  info.unrecognized = false;
  return info;
}

}  // namespace quillora
