#pragma once
// One attached monitor as enumerated, and the short identity sent to the backend.

#include <cstdint>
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
};

struct MonitorActivityItem {
  std::string serialNumber;
  std::string productCode;
  std::optional<std::string> displayName;
  std::optional<std::string> manufacturerId;
  std::optional<std::uint8_t> manufactureWeek;
  std::optional<std::uint16_t> manufactureYear;
};

}  // namespace quillora
