// Building one MonitorInfo from a platform record: EDID decoding and the fallbacks.
#include "sensors/monitor/monitor_info.hpp"

#include <gtest/gtest.h>

#include "unit/sensors/monitor/edid_builder.hpp"

namespace quillora {
namespace {

using testing::build_edid;
using testing::EdidFields;

std::vector<std::uint8_t> dell_edid() {
  EdidFields f;
  f.mfr_hi = 0x10;
  f.mfr_lo = 0xAC;
  f.product = 0x40B1;
  f.serial = 0x01020304;
  f.week = 12;
  f.year_offset = 31;
  f.descriptors = {std::nullopt, testing::name_descriptor("DELL U2720Q\n")};
  return build_edid(f);
}

platform::DisplayMonitor monitor_with(std::optional<std::vector<std::uint8_t>> edid,
                                      std::string hardware_id = {}, std::string friendly = {}) {
  platform::DisplayMonitor m;
  m.device_name = "card0-DP-1";
  m.device_string = "DisplayPort";
  m.device_id = "/sys/devices/pci0000:00/0000:00:02.0/drm/card0/card0-DP-1";
  m.hardware_id = std::move(hardware_id);
  m.friendly_name = std::move(friendly);
  m.edid = std::move(edid);
  return m;
}

// The fields that depend on the EDID and the fallbacks.
struct Identity {
  std::string monitorName, manufacturer, manufacturerId, productCode, serialNumber;
  std::optional<std::uint8_t> week;
  std::optional<std::uint16_t> year;
  std::uint64_t rawEdidLen = 0;
};

Identity identity_of(const MonitorInfo& i) {
  return {i.monitorName,  i.manufacturer,    i.manufacturerId,  i.productCode,
          i.serialNumber, i.manufactureWeek, i.manufactureYear, i.rawEdidLen};
}

void expect_identity(const Identity& got, const Identity& want, const char* what) {
  EXPECT_EQ(got.monitorName, want.monitorName) << "case: " << what;
  EXPECT_EQ(got.manufacturer, want.manufacturer) << "case: " << what;
  EXPECT_EQ(got.manufacturerId, want.manufacturerId) << "case: " << what;
  EXPECT_EQ(got.productCode, want.productCode) << "case: " << what;
  EXPECT_EQ(got.serialNumber, want.serialNumber) << "case: " << what;
  EXPECT_EQ(got.week, want.week) << "case: " << what;
  EXPECT_EQ(got.year, want.year) << "case: " << what;
  EXPECT_EQ(got.rawEdidLen, want.rawEdidLen) << "case: " << what;
}

TEST(BuildMonitorInfo, IdentityFromEdidAndFallbacks) {
  auto serial_text = dell_edid();
  {
    EdidFields f;
    f.product = 0x0000;
    f.serial = 0x01020304;
    f.week = 0;
    f.year_offset = 30;
    f.descriptors = {testing::serial_descriptor("F8K2N43\n"),
                     testing::name_descriptor("QX27\n   ")};
    serial_text = build_edid(f);
  }
  auto extended = dell_edid();
  extended.resize(256, 0x5A);
  auto short_block = dell_edid();
  short_block.resize(100);
  auto eleven = dell_edid();
  eleven.resize(11);
  auto nine = dell_edid();
  nine.resize(9);

  struct Case {
    const char* what;
    platform::DisplayMonitor input;
    Identity expected;
  };
  const Case cases[] = {
      {"EDID of 128 bytes",
       monitor_with(dell_edid()),
       {"DELL U2720Q", "Dell (DEL)", "DEL", "40B1", "01020304", 12, 2021, 128}},
      {"serial text wins over bytes; product 0000; week 0 and year 2020",
       monitor_with(serial_text),
       {"QX27", "Dell (DEL)", "DEL", "0000", "F8K2N43", 0, 2020, 128}},
      {"EDID of 256 bytes decodes the first block",
       monitor_with(extended),
       {"DELL U2720Q", "Dell (DEL)", "DEL", "40B1", "01020304", 12, 2021, 256}},
      {"a 100-byte block handed in is decoded as far as it goes",
       monitor_with(short_block),
       {"DELL U2720Q", "Dell (DEL)", "DEL", "40B1", "01020304", 12, 2021, 100}},
      {"11 bytes: no product, serial, week or year",
       monitor_with(eleven),
       {"", "Dell (DEL)", "DEL", "", "", std::nullopt, std::nullopt, 11}},
      {"EDID wins over the hardware id",
       monitor_with(dell_edid(), "GSM5B7F"),
       {"DELL U2720Q", "Dell (DEL)", "DEL", "40B1", "01020304", 12, 2021, 128}},
      {"no EDID, hardware id DEL40B1",
       monitor_with(std::nullopt, "DEL40B1"),
       {"", "Dell (DEL)", "DEL", "40B1", "", std::nullopt, std::nullopt, 0}},
      {"no EDID, hardware id GSM5B7F",
       monitor_with(std::nullopt, "GSM5B7FX"),
       {"", "Samsung (GSM)", "GSM", "5B7F", "", std::nullopt, std::nullopt, 0}},
      {"no EDID, hardware id of 6 bytes",
       monitor_with(std::nullopt, "DEL40B"),
       {"", "", "", "", "", std::nullopt, std::nullopt, 0}},
      {"no EDID, three characters in 9 bytes",
       monitor_with(std::nullopt, "\u65E5\u672C\u8A9E"),
       {"", "", "", "", "", std::nullopt, std::nullopt, 0}},
      {"9-byte EDID gives no manufacturer, so the hardware id fills it",
       monitor_with(nine, "GSM5B7F"),
       {"", "Samsung (GSM)", "GSM", "5B7F", "", std::nullopt, std::nullopt, 9}},
      {"no EDID at all",
       monitor_with(std::nullopt),
       {"", "", "", "", "", std::nullopt, std::nullopt, 0}},
      {"friendly name, trimmed, when the EDID has none",
       monitor_with(std::nullopt, {}, " \u00A0Studio\tDisplay \u3000"),
       {"Studio\tDisplay", "", "", "", "", std::nullopt, std::nullopt, 0}},
      {"EDID name wins over the friendly name",
       monitor_with(dell_edid(), {}, "Other"),
       {"DELL U2720Q", "Dell (DEL)", "DEL", "40B1", "01020304", 12, 2021, 128}},
  };
  for (const auto& c : cases)
    expect_identity(identity_of(build_monitor_info(c.input)), c.expected, c.what);
}

TEST(BuildMonitorInfo, DeviceFieldsHexAndFlag) {
  auto edid = dell_edid();
  edid.resize(256, 0xA0);
  MonitorInfo info = build_monitor_info(monitor_with(edid));
  EXPECT_EQ(info.deviceName, "card0-DP-1");
  EXPECT_EQ(info.deviceString, "DisplayPort");
  EXPECT_EQ(info.deviceId, "/sys/devices/pci0000:00/0000:00:02.0/drm/card0/card0-DP-1");
  ASSERT_EQ(info.edidHex.size(), 512u);
  EXPECT_EQ(info.edidHex.substr(0, 24), "00ffffffffffff0010acb140");
  std::string extension_hex;
  for (int i = 0; i < 128; ++i) extension_hex += "a0";
  EXPECT_EQ(info.edidHex.substr(256), extension_hex);
  EXPECT_FALSE(info.unrecognized);

  MonitorInfo bare = build_monitor_info(monitor_with(std::nullopt));
  EXPECT_EQ(bare.edidHex, "");
  EXPECT_EQ(bare.rawEdidLen, 0u);
  EXPECT_FALSE(bare.unrecognized);  // set by the refresh, not here
}

}  // namespace
}  // namespace quillora
