// Any byte string as an EDID block (and as a hardware id and vendor id): decoding must neither
// crash nor produce malformed records or JSON.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "sensors/monitor/edid.hpp"
#include "sensors/monitor/monitor_info.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillora;
  platform::DisplayMonitor monitor;
  monitor.device_name = "card0-DP-1";
  monitor.edid = std::vector<std::uint8_t>(data, data + size);
  const std::string text(reinterpret_cast<const char*>(data), size);
  monitor.hardware_id = text.substr(0, 16);
  monitor.friendly_name = text.substr(size / 2);

  MonitorInfo info = build_monitor_info(monitor);
  check(info.rawEdidLen == size);
  check(info.edidHex.size() == 2 * size);
  check(info.productCode.empty() || info.productCode.size() == 4 || size < 12);
  check(info.manufacturerId.empty() || info.manufacturerId.size() == 3 || size < 10);
  check(info.serialNumber.size() <= 13);

  std::string json;
  serialize_monitor_info(info, json);
  check(nlohmann::json::accept(json));
  std::string item_json;
  serialize_monitor_activity_item(monitor_activity_item_from_info(info), item_json);
  check(nlohmann::json::accept(item_json));
  (void)monitor_activity_item_to_value(monitor_activity_item_from_info(info))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  (void)manufacturer_display_name(text);
  for (std::uint8_t tag :
       {std::uint8_t{0xFC}, std::uint8_t{0xFF}, data && size ? data[0] : std::uint8_t{0}})
    check(edid_descriptor_text(monitor.edid.value(), tag).size() <= 13);
  return 0;
}
