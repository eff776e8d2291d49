// The DRM sysfs reader on fixture trees, alone and through enumerate_monitors.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/displays.hpp"
#include "sensors/monitor/enumerate.hpp"

namespace quillora {
namespace {

namespace fs = std::filesystem;

fs::path fixture(const char* name) { return fs::path(QL_FIXTURES_DIR) / "monitor" / name; }

struct Expected {
  std::string device_name, device_string, device_id_suffix, manufacturer, product, serial, name;
  std::uint64_t edid_len;
};

void expect_monitors(const MonitorResult& result, const std::vector<Expected>& expected) {
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& got = (*result)[i];
    const auto& want = expected[i];
    EXPECT_EQ(got.deviceName, want.device_name) << "row " << i;
    EXPECT_EQ(got.deviceString, want.device_string) << "row " << i;
    EXPECT_TRUE(got.deviceId.ends_with(want.device_id_suffix))
        << "row " << i << ": " << got.deviceId;
    EXPECT_EQ(got.manufacturer, want.manufacturer) << "row " << i;
    EXPECT_EQ(got.productCode, want.product) << "row " << i;
    EXPECT_EQ(got.serialNumber, want.serial) << "row " << i;
    EXPECT_EQ(got.monitorName, want.name) << "row " << i;
    EXPECT_EQ(got.rawEdidLen, want.edid_len) << "row " << i;
    EXPECT_EQ(got.edidHex.size(), 2 * want.edid_len) << "row " << i;
  }
}

TEST(DrmSysfs, TwoCardsInConnectorOrder) {
  auto source = platform::make_display_source(fixture("two-cards") / "sys/class/drm");
  auto adapters = source->adapters();
  ASSERT_EQ(adapters.size(), 2u);
  EXPECT_EQ(adapters[0].name, "card0");
  EXPECT_EQ(adapters[1].name, "card1");
  // The panel is reported and marked; the disconnected connector is not reported.
  ASSERT_EQ(adapters[0].monitors.size(), 3u);
  EXPECT_EQ(adapters[0].monitors[0].device_name, "card0-eDP-1");
  EXPECT_TRUE(adapters[0].monitors[0].built_in);
  EXPECT_EQ(adapters[0].monitors[0].device_string, "Embedded DisplayPort");
  ASSERT_EQ(adapters[1].monitors.size(), 2u);
  EXPECT_FALSE(adapters[1].monitors[0].edid.has_value()) << "a 100-byte EDID counts as none";
  for (const auto& adapter : adapters)
    for (const auto& m : adapter.monitors) {
      EXPECT_TRUE(m.hardware_id.empty()) << m.device_name;
      EXPECT_TRUE(m.friendly_name.empty()) << m.device_name;
    }

  // Connector ids order HDMI-A-1 (100) before DP-1 (104), not the names.
  expect_monitors(
      enumerate_monitors(*source),
      {{"card0-HDMI-A-1", "HDMI", "/sys/devices/pci0000:00/0000:00:02.0/drm/card0/card0-HDMI-A-1",
        "", "", "", "", 0},
       {"card0-DP-1", "DisplayPort", "/sys/devices/pci0000:00/0000:00:02.0/drm/card0/card0-DP-1",
        "Dell (DEL)", "40B1", "F8K2N43", "DELL U2720Q", 128},
       {"card1-DP-3", "DisplayPort", "/0000:01:00.0/drm/card1/card1-DP-3", "", "", "", "", 0},
       {"card1-HDMI-A-2", "HDMI", "/0000:01:00.0/drm/card1/card1-HDMI-A-2", "Samsung (GSM)", "5B7F",
        "01020304", "LG HDR 4K", 256}});
}

TEST(DrmSysfs, CardsInNumericOrderConnectorsByNameWithoutIds) {
  auto source = platform::make_display_source(fixture("numeric-order"));
  auto adapters = source->adapters();
  ASSERT_EQ(adapters.size(), 2u);
  EXPECT_EQ(adapters[0].name, "card2");
  EXPECT_EQ(adapters[1].name, "card10");
  expect_monitors(enumerate_monitors(*source),
                  {{"card2-DP-1", "DisplayPort", "/card2-DP-1", "Lenovo (LEN)", "61A9", "00005A5A",
                    "LEN T27q-20", 128},
                   {"card2-HDMI-A-1", "HDMI", "/card2-HDMI-A-1", "Acer (ACR)", "0337", "", "", 128},
                   {"card10-DP-1", "DisplayPort", "/card10-DP-1", "Philips (PHL)", "0911",
                    "00000007", "PHL 243V7", 128}});
}

TEST(DrmSysfs, MissingOrEmptyRootGivesNoAdapters) {
  EXPECT_TRUE(platform::make_display_source(fixture("no-such-tree"))->adapters().empty());
  auto file_root = platform::make_display_source(fixture("make_fixtures.py"));
  EXPECT_TRUE(file_root->adapters().empty());
}

TEST(DrmSysfs, DefaultRootIsReadable) {
  // Whatever this machine has; the call must simply not fail.
  auto result = enumerate_monitors(*platform::make_display_source());
  EXPECT_TRUE(result.has_value());
}

}  // namespace
}  // namespace quillora
