// Monitor records: JSON text forms, the value form, conversion and equality.
#include "sensors/monitor/records.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quillora {
namespace {

// Baseline monitor with every field set, used by the serialization, conversion and equality tests.
// The raw-string deviceId holds literal backslashes, so its JSON form must double each one. The
// four hex digits of edidHex are two bytes, matching rawEdidLen 2.
MonitorInfo dell() {
  MonitorInfo m;
  m.deviceName = "card0-DP-1";
  m.deviceString = "DisplayPort";
  m.deviceId = R"j(\\?\DISPLAY#DEL40B1#5&1)j";
  m.monitorName = "DELL U2720Q";
  m.manufacturer = "Dell (DEL)";
  m.manufacturerId = "DEL";
  m.productCode = "40B1";
  m.serialNumber = "F8K2N43";
  m.manufactureWeek = 12;
  m.manufactureYear = 2021;
  m.edidHex = "00ff";
  m.rawEdidLen = 2;
  return m;
}

// Only the device fields are set and unrecognized is true. Every other member keeps its default,
// which EmptyTextsAndNulls expects as empty strings, null week and year, and a zero length.
MonitorInfo unknown_monitor() {
  MonitorInfo m;
  m.deviceName = "card0-HDMI-A-1";
  m.deviceString = "HDMI";
  m.deviceId = "/sys/x";
  m.unrecognized = true;
  return m;
}

// Turns the out-parameter serializer into a return value so tests compare whole strings. Starting
// from an empty string means the result holds only this one record.
std::string json_of(const MonitorInfo& info) {
  std::string out;
  serialize_monitor_info(info, out);
  return out;
}

std::string json_of(const MonitorActivityItem& item) {
  std::string out;
  serialize_monitor_activity_item(item, out);
  return out;
}

// Members must come out in exactly this order with no whitespace. Each backslash in the raw
// deviceId appears escaped, so the two leading backslashes become four characters in the JSON
// text.
TEST(MonitorInfoJson, DeclarationOrderAndEscapes) {
  EXPECT_EQ(
      json_of(dell()),
      R"j({"deviceName":"card0-DP-1","deviceString":"DisplayPort","deviceId":"\\\\?\\DISPLAY#DEL40B1#5&1",)j"
      R"j("monitorName":"DELL U2720Q","manufacturer":"Dell (DEL)","manufacturerId":"DEL","productCode":"40B1",)j"
      R"j("serialNumber":"F8K2N43","manufactureWeek":12,"manufactureYear":2021,"edidHex":"00ff",)j"
      R"j("rawEdidLen":2,"unrecognized":false})j");
}

// Unset week and year are written as null rather than left out, and empty texts are still written
// as "".
TEST(MonitorInfoJson, EmptyTextsAndNulls) {
  EXPECT_EQ(
      json_of(unknown_monitor()),
      R"j({"deviceName":"card0-HDMI-A-1","deviceString":"HDMI","deviceId":"/sys/x","monitorName":"",)j"
      R"j("manufacturer":"","manufacturerId":"","productCode":"","serialNumber":"","manufactureWeek":null,)j"
      R"j("manufactureYear":null,"edidHex":"","rawEdidLen":0,"unrecognized":true})j");
}

// Byte 0xFF cannot occur in UTF-8, so the serializer must write U+FFFD in its place instead of
// failing. The control byte 0x01 must be escaped, and the whole output must still parse as JSON.
TEST(MonitorInfoJson, BytesThatAreNotUtf8AreReplacedNotFatal) {
  MonitorInfo m = unknown_monitor();
  m.deviceId = std::string("/sys/\xff\x01");
  auto text = json_of(m);
  // The needle holds the three raw bytes of U+FFFD followed by the six-character escape for 0x01.
  EXPECT_NE(text.find("\"deviceId\":\"/sys/\xEF\xBF\xBD\\u0001\""), std::string::npos) << text;
  EXPECT_TRUE(nlohmann::json::accept(text));
}

// The list form is the single-record texts joined by commas inside brackets. An empty vector gives
// "[]".
TEST(MonitorInfoJson, Lists) {
  EXPECT_EQ(monitor_info_list_json({}), "[]");
  auto two = monitor_info_list_json({dell(), unknown_monitor()});
  EXPECT_EQ(two, "[" + json_of(dell()) + "," + json_of(unknown_monitor()) + "]");
  auto parsed = nlohmann::json::parse(two);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[1]["deviceName"], "card0-HDMI-A-1");
}

// Each item has two forms. Direct text puts serialNumber and productCode first. The value form
// goes through nlohmann::json, whose default object type sorts keys, so dump() is alphabetical. An
// empty monitorName drops displayName, an empty manufacturerId drops that member, and reset week
// or year drop theirs. The two codes are always written, even when empty.
TEST(MonitorActivityItem, FormsWithAndWithoutOptionalMembers) {
  struct Case {
    const char* what;
    MonitorInfo info;
    std::string text;   // written directly
    std::string value;  // written from the value form
  };
  // Each variant peels more fields off dell() so that every case differs from the previous one in
  // a known way.
  MonitorInfo no_name = dell();
  no_name.monitorName.clear();
  MonitorInfo bare = dell();
  bare.monitorName.clear();
  bare.manufacturerId.clear();
  bare.manufactureWeek.reset();
  bare.manufactureYear.reset();
  // Built from bare, so only the two code members remain, now as empty strings.
  MonitorInfo empty_codes = bare;
  empty_codes.serialNumber.clear();
  empty_codes.productCode.clear();
  const Case cases[] = {
      {"all members", dell(),
       R"j({"serialNumber":"F8K2N43","productCode":"40B1","displayName":"DELL U2720Q","manufacturerId":"DEL","manufactureWeek":12,"manufactureYear":2021})j",
       R"j({"displayName":"DELL U2720Q","manufactureWeek":12,"manufactureYear":2021,"manufacturerId":"DEL","productCode":"40B1","serialNumber":"F8K2N43"})j"},
      {"empty name leaves displayName out", no_name,
       R"j({"serialNumber":"F8K2N43","productCode":"40B1","manufacturerId":"DEL","manufactureWeek":12,"manufactureYear":2021})j",
       R"j({"manufactureWeek":12,"manufactureYear":2021,"manufacturerId":"DEL","productCode":"40B1","serialNumber":"F8K2N43"})j"},
      {"only the two codes", bare, R"j({"serialNumber":"F8K2N43","productCode":"40B1"})j",
       R"j({"productCode":"40B1","serialNumber":"F8K2N43"})j"},
      {"empty codes still written", empty_codes, R"j({"serialNumber":"","productCode":""})j",
       R"j({"productCode":"","serialNumber":""})j"},
  };
  // Both forms are checked from the same converted item, so they cannot drift apart unnoticed.
  for (const auto& c : cases) {
    auto item = monitor_activity_item_from_info(c.info);
    EXPECT_EQ(json_of(item), c.text) << "case: " << c.what;
    EXPECT_EQ(monitor_activity_item_to_value(item).dump(), c.value) << "case: " << c.what;
  }
}

// A week of 0 must count as present: the item keeps it and the text writes 0 rather than leaving
// the member out.
TEST(MonitorActivityItem, WeekZeroIsPresent) {
  MonitorInfo m = dell();
  m.manufactureWeek = 0;
  auto item = monitor_activity_item_from_info(m);
  ASSERT_TRUE(item.manufactureWeek.has_value());
  EXPECT_NE(json_of(item).find(R"j("manufactureWeek":0)j"), std::string::npos);
}

// Converting a list drops unrecognized records and keeps the rest in input order. Here the middle
// entry is dropped, leaving F8K2N43 then SECOND. An input that is all unrecognized, or empty,
// gives an empty list.
TEST(MonitorActivityItems, UnrecognisedLeftOutOrderKept) {
  MonitorInfo second = dell();
  second.serialNumber = "SECOND";
  auto items = monitor_activity_items_from_infos({dell(), unknown_monitor(), second});
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].serialNumber, "F8K2N43");
  EXPECT_EQ(items[1].serialNumber, "SECOND");
  EXPECT_TRUE(monitor_activity_items_from_infos({unknown_monitor(), unknown_monitor()}).empty());
  EXPECT_TRUE(monitor_activity_items_from_infos({}).empty());
}

// Each case changes one field on a copy of dell(). Equality must notice every field, and a list
// must still equal itself.
TEST(MonitorInfosEqual, EveryFieldCounts) {
  struct Case {
    const char* what;
    void (*change)(MonitorInfo&);
  };
  const Case cases[] = {
      {"deviceName", [](MonitorInfo& m) { m.deviceName += "x"; }},
      {"deviceString", [](MonitorInfo& m) { m.deviceString += "x"; }},
      {"deviceId", [](MonitorInfo& m) { m.deviceId += "x"; }},
      {"monitorName", [](MonitorInfo& m) { m.monitorName += "x"; }},
      {"manufacturer", [](MonitorInfo& m) { m.manufacturer += "x"; }},
      {"manufacturerId", [](MonitorInfo& m) { m.manufacturerId += "x"; }},
      {"productCode", [](MonitorInfo& m) { m.productCode += "x"; }},
      {"serialNumber", [](MonitorInfo& m) { m.serialNumber += "x"; }},
      {"week 12 to 13", [](MonitorInfo& m) { m.manufactureWeek = 13; }},
      {"week absent", [](MonitorInfo& m) { m.manufactureWeek.reset(); }},
      {"year", [](MonitorInfo& m) { m.manufactureYear.reset(); }},
      {"edidHex", [](MonitorInfo& m) { m.edidHex = "00fe"; }},
      {"rawEdidLen", [](MonitorInfo& m) { m.rawEdidLen = 3; }},
      {"unrecognized", [](MonitorInfo& m) { m.unrecognized = true; }},
  };
  for (const auto& c : cases) {
    MonitorInfo a = dell();
    MonitorInfo b = a;
    c.change(b);
    // Single-element lists make the result turn only on the changed field.
    EXPECT_FALSE(monitor_infos_equal({a}, {b})) << "field: " << c.what;
    EXPECT_TRUE(monitor_infos_equal({a}, {a})) << "field: " << c.what;
  }
}

// A comparison that treated an absent week as 0 would call these equal. The test requires
// present-zero and absent to differ.
TEST(MonitorInfosEqual, WeekZeroIsNotAbsent) {
  MonitorInfo a = dell();
  a.manufactureWeek = 0;
  MonitorInfo b = a;
  b.manufactureWeek.reset();
  EXPECT_FALSE(monitor_infos_equal({a}, {b}));
}

// Lists compare element by element in order. The same members reordered are unequal, two empty
// lists are equal, and different lengths are unequal.
TEST(MonitorInfosEqual, OrderMatters) {
  EXPECT_TRUE(monitor_infos_equal({dell(), unknown_monitor()}, {dell(), unknown_monitor()}));
  EXPECT_FALSE(monitor_infos_equal({dell(), unknown_monitor()}, {unknown_monitor(), dell()}));
  EXPECT_TRUE(monitor_infos_equal({}, {}));
  EXPECT_FALSE(monitor_infos_equal({dell()}, {dell(), dell()}));
}

}  // namespace
}  // namespace quillora
