#pragma once
// One attached monitor as enumerated, and the short identity sent to the backend.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quillora {

struct MonitorInfo {
  std::string deviceName;
  std::string deviceString;
  std::string deviceId;
  std::string monitorName;
  std::string manufacturer;
  std::string manufacturerId;
  std::string productCode;
  std::string serialNumber;
  std::optional<std::uint8_t> manufactureWeek;
  std::optional<std::uint16_t> manufactureYear;
  std::string edidHex;
  std::uint64_t rawEdidLen = 0;
  bool unrecognized = false;

  // All thirteen fields: texts byte for byte, optionals in presence and value.
  friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

struct MonitorActivityItem {
  std::string serialNumber;
  std::string productCode;
  std::optional<std::string> displayName;
  std::optional<std::string> manufacturerId;
  std::optional<std::uint8_t> manufactureWeek;
  std::optional<std::uint16_t> manufactureYear;

  friend bool operator==(const MonitorActivityItem&, const MonitorActivityItem&) = default;
};

MonitorActivityItem monitor_activity_item_from_info(const MonitorInfo& info);
// Unrecognised monitors are left out; the others keep their order.
std::vector<MonitorActivityItem> monitor_activity_items_from_infos(
    const std::vector<MonitorInfo>& infos);
// Position by position; lists of different lengths are never equal.
bool monitor_infos_equal(const std::vector<MonitorInfo>& a, const std::vector<MonitorInfo>& b);

// Compact JSON text appended to `out`, keys in declaration order.
void serialize_monitor_info(const MonitorInfo& info, std::string& out);
void serialize_monitor_info_list(const std::vector<MonitorInfo>& infos, std::string& out);
void serialize_monitor_activity_item(const MonitorActivityItem& item, std::string& out);
// The same keys as an in-memory object (keys then sort).
nlohmann::json monitor_activity_item_to_value(const MonitorActivityItem& item);

// Values of single members: a number, or null when absent.
void serialize_field_manufacture_week(const std::optional<std::uint8_t>& week, std::string& out);
void serialize_field_manufacture_year(const std::optional<std::uint16_t>& year, std::string& out);
void serialize_field_raw_edid_len(std::uint64_t length, std::string& out);
void serialize_field_unrecognized(bool unrecognized, std::string& out);

// Convenience: the list as one JSON text.
std::string monitor_info_list_json(const std::vector<MonitorInfo>& infos);

}  // namespace quillora
