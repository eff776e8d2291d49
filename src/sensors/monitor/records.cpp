/*
 * Turns enumerated monitors into the backend's short identity and writes both record types as
 * compact JSON, appending to the caller's string without building a tree. append_string_member
 * writes a key, then the value through json_string, then a trailing comma, so the next member
 * follows directly. Numeric and boolean members use append_key and add their own comma, and the
 * last member of an object gets none. The list serializer wraps these objects in brackets with
 * commas between them, and monitor_info_list_json returns that text as a new string.
 */
#include "sensors/monitor/records.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

#include "common/json_text.hpp"

namespace quillora {
namespace {

// Only the quotes and the colon are added around the key; the key is copied unchanged.
void append_key(std::string_view key, std::string& out) {
  out += '"';
  out += key;  // keys are fixed ASCII names
  out += "\":";
}

void append_string_member(std::string_view key, std::string_view value, std::string& out) {
  append_key(key, out);
  out += json_string(value);
  out += ',';
}

template <class T>
void append_optional_number(const std::optional<T>& value, std::string& out) {
  // Writes the number, or null when the value is empty: a week of 7 gives 7, and an absent year
  // gives null. std::to_string takes a uint8_t as an integer, not as a character.
  out += value ? std::to_string(*value) : std::string("null");
}

}  // namespace

MonitorActivityItem monitor_activity_item_from_info(const MonitorInfo& info) {
  MonitorActivityItem item;
  item.serialNumber = info.serialNumber;
  item.productCode = info.productCode;
  // An empty name or manufacturer id becomes absent, so both serializers leave that key out rather
  // than write an empty string.
  if (!info.monitorName.empty()) item.displayName = info.monitorName;
  if (!info.manufacturerId.empty()) item.manufacturerId = info.manufacturerId;
  item.manufactureWeek = info.manufactureWeek;
  item.manufactureYear = info.manufactureYear;
  return item;
}

std::vector<MonitorActivityItem> monitor_activity_items_from_infos(
    const std::vector<MonitorInfo>& infos) {
  std::vector<MonitorActivityItem> items;
  for (const auto& info : infos) {
    // Only monitors without the unrecognized flag become items; mark_unrecognized sets that flag
    // when the product code or the serial number is empty.
    if (!info.unrecognized) items.push_back(monitor_activity_item_from_info(info));
  }
  return items;
}

bool monitor_infos_equal(const std::vector<MonitorInfo>& a, const std::vector<MonitorInfo>& b) {
  return a == b;
}

void serialize_field_manufacture_week(const std::optional<std::uint8_t>& week, std::string& out) {
  append_optional_number(week, out);
}

void serialize_field_manufacture_year(const std::optional<std::uint16_t>& year, std::string& out) {
  append_optional_number(year, out);
}

void serialize_field_raw_edid_len(std::uint64_t length, std::string& out) {
  out += std::to_string(length);
}

void serialize_field_unrecognized(bool unrecognized, std::string& out) {
  out += unrecognized ? "true" : "false";
}

// Every member is always written, absent numbers as null, so each object has the same keys in the
// same order, ending for example in
// "manufactureYear":2019,"edidHex":"…","rawEdidLen":128,"unrecognized":false}.
void serialize_monitor_info(const MonitorInfo& info, std::string& out) {
  out += '{';
  append_string_member("deviceName", info.deviceName, out);
  append_string_member("deviceString", info.deviceString, out);
  append_string_member("deviceId", info.deviceId, out);
  append_string_member("monitorName", info.monitorName, out);
  append_string_member("manufacturer", info.manufacturer, out);
  append_string_member("manufacturerId", info.manufacturerId, out);
  append_string_member("productCode", info.productCode, out);
  append_string_member("serialNumber", info.serialNumber, out);
  append_key("manufactureWeek", out);
  serialize_field_manufacture_week(info.manufactureWeek, out);
  out += ',';
  append_key("manufactureYear", out);
  serialize_field_manufacture_year(info.manufactureYear, out);
  out += ',';
  append_string_member("edidHex", info.edidHex, out);
  append_key("rawEdidLen", out);
  serialize_field_raw_edid_len(info.rawEdidLen, out);
  out += ',';
  append_key("unrecognized", out);
  serialize_field_unrecognized(info.unrecognized, out);
  out += '}';
}

void serialize_monitor_info_list(const std::vector<MonitorInfo>& infos, std::string& out) {
  out += '[';
  // An empty list gives [], and two monitors give [{…},{…}] with no spaces.
  for (std::size_t i = 0; i < infos.size(); ++i) {
    if (i != 0) out += ',';
    serialize_monitor_info(infos[i], out);
  }
  out += ']';
}

void serialize_monitor_activity_item(const MonitorActivityItem& item, std::string& out) {
  out += '{';
  // serialNumber keeps append_string_member's comma and productCode is written without one, so
  // each optional member writes its own leading comma: an item with only a display name gives
  // {"serialNumber":"S","productCode":"P","displayName":"D"}.
  append_string_member("serialNumber", item.serialNumber, out);
  append_key("productCode", out);
  out += json_string(item.productCode);
  if (item.displayName) {
    out += ',';
    append_key("displayName", out);
    out += json_string(*item.displayName);
  }
  if (item.manufacturerId) {
    out += ',';
    append_key("manufacturerId", out);
    out += json_string(*item.manufacturerId);
  }
  if (item.manufactureWeek) {
    out += ',';
    append_key("manufactureWeek", out);
    serialize_field_manufacture_week(item.manufactureWeek, out);
  }
  if (item.manufactureYear) {
    out += ',';
    append_key("manufactureYear", out);
    serialize_field_manufacture_year(item.manufactureYear, out);
  }
  out += '}';
}

// Absent optionals leave their key out, as in serialize_monitor_activity_item.
nlohmann::json monitor_activity_item_to_value(const MonitorActivityItem& item) {
  nlohmann::json value = nlohmann::json::object();
  value["serialNumber"] = item.serialNumber;
  value["productCode"] = item.productCode;
  if (item.displayName) value["displayName"] = *item.displayName;
  if (item.manufacturerId) value["manufacturerId"] = *item.manufacturerId;
  if (item.manufactureWeek) value["manufactureWeek"] = *item.manufactureWeek;
  if (item.manufactureYear) value["manufactureYear"] = *item.manufactureYear;
  return value;
}

std::string monitor_info_list_json(const std::vector<MonitorInfo>& infos) {
  std::string out;
  serialize_monitor_info_list(infos, out);
  return out;
}

}  // namespace quillora
