// The JSON forms of the network records, the activity items and the change equality.

#include "sensors/network/records.hpp"

#include <gtest/gtest.h>

namespace quillora {
namespace {

// Sets every optional gateway field and two subnets, and leaves ssid and bssid absent.
NetworkConnection ethernet() {
  NetworkConnection c;
  c.interfaceName = "eth0";
  c.interfaceKind = "ethernet";
  c.isDefault = true;
  c.gatewayIp = "10.0.0.1";
  c.gatewayMac = "00:1a:2b:3c:4d:5e";
  c.subnets = {"10.0.0.0/24", "192.168.7.0/24"};
  return c;
}

// Leaves gatewayMac, ssid and subnets empty, which shows which absent fields become null and which
// are omitted.
NetworkConnection wifi_without_ssid() {
  NetworkConnection c;
  c.interfaceName = "wlan0";
  c.interfaceKind = "wifi";
  c.gatewayIp = "192.168.1.1";
  c.bssid = "aa:bb:cc:dd:ee:ff";
  return c;
}

// Strings are compared exactly, so key order, null for absent optionals and escaping all count.
TEST(NetworkJson, RecordsInDeclarationOrder) {
  struct Row {
    const char* name;
    std::string actual;
    const char* expected;
  };
  NetworkState empty;
  NetworkState one;
  one.connected = true;
  one.connections = {ethernet()};
  one.error = "Could not resolve gateway hardware address for 10.0.0.9";
  NetworkConnection quoted = wifi_without_ssid();
  // UTF-8 bytes for é plus a quote and a backslash: multi-byte text passes through, and only the
  // quote and backslash are escaped.
  quoted.interfaceName = "Caf\xc3\xa9 \"1\"\\";
  // Empty but present, so it must serialize as "" rather than null.
  quoted.ssid = "";
  NetworkConnection broken = wifi_without_ssid();
  // The last byte is not valid UTF-8, and the expected output carries a replacement character in
  // its place.
  broken.interfaceName = "bad\xff";
  // Activity items drop interfaceName, kind and the VPN flag, omit the gatewayIp or gatewayMac key
  // when absent instead of writing null, and turn ssid and bssid into lists.
  const Row rows[] = {
      {"empty state", serialize_network_state(empty),
       R"({"connected":false,"connections":[],"wifiIdentityDenied":false,"error":null})"},
      {"state with one connection and a warning", serialize_network_state(one),
       R"({"connected":true,"connections":[{"interfaceName":"eth0","interfaceKind":"ethernet","isDefault":true,"isVpn":false,"gatewayIp":"10.0.0.1","gatewayMac":"00:1a:2b:3c:4d:5e","subnets":["10.0.0.0/24","192.168.7.0/24"],"ssid":null,"bssid":null}],"wifiIdentityDenied":false,"error":"Could not resolve gateway hardware address for 10.0.0.9"})"},
      {"connection without gateway MAC", serialize_network_connection(wifi_without_ssid()),
       R"({"interfaceName":"wlan0","interfaceKind":"wifi","isDefault":false,"isVpn":false,"gatewayIp":"192.168.1.1","gatewayMac":null,"subnets":[],"ssid":null,"bssid":"aa:bb:cc:dd:ee:ff"})"},
      {"escaping, and an empty SSID is not null", serialize_network_connection(quoted),
       R"({"interfaceName":"Café \"1\"\\","interfaceKind":"wifi","isDefault":false,"isVpn":false,"gatewayIp":"192.168.1.1","gatewayMac":null,"subnets":[],"ssid":"","bssid":"aa:bb:cc:dd:ee:ff"})"},
      {"bytes that are not UTF-8 are replaced", serialize_network_connection(broken),
       R"({"interfaceName":"bad�","interfaceKind":"wifi","isDefault":false,"isVpn":false,"gatewayIp":"192.168.1.1","gatewayMac":null,"subnets":[],"ssid":null,"bssid":"aa:bb:cc:dd:ee:ff"})"},
      {"field connections", serialize_field_connections({}), "[]"},
      {"response body", network_state_response_body(empty),
       R"({"connected":false,"connections":[],"wifiIdentityDenied":false,"error":null})"},
      {"ethernet item",
       serialize_network_activity_item(network_activity_item_from_connection(ethernet())),
       R"({"default":true,"gatewayIp":"10.0.0.1","gatewayMac":"00:1a:2b:3c:4d:5e","subnets":["10.0.0.0/24","192.168.7.0/24"],"ssids":[],"bssids":[]})"},
      {"wifi item without MAC or SSID",
       serialize_network_activity_item(network_activity_item_from_connection(wifi_without_ssid())),
       R"({"default":false,"gatewayIp":"192.168.1.1","subnets":[],"ssids":[],"bssids":["aa:bb:cc:dd:ee:ff"]})"},
      {"item without gateway", serialize_network_activity_item(NetworkActivityItem{}),
       R"({"default":false,"subnets":[],"ssids":[],"bssids":[]})"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.actual, row.expected) << "row: " << row.name;
}

// The value form sorts keys alphabetically while the string form keeps declaration order, yet
// parsing the string gives an equal value.
TEST(NetworkJson, ItemValueHasSortedKeysAndTheSameContent) {
  NetworkConnection c = wifi_without_ssid();
  c.ssid = "Office";
  const NetworkActivityItem item = network_activity_item_from_connection(c);
  const nlohmann::json value = network_activity_item_to_value(item);
  EXPECT_EQ(
      value.dump(),
      R"({"bssids":["aa:bb:cc:dd:ee:ff"],"default":false,"gatewayIp":"192.168.1.1","ssids":["Office"],"subnets":[]})");
  // nlohmann::json objects compare by content, so key order does not matter in this check.
  EXPECT_EQ(nlohmann::json::parse(serialize_network_activity_item(item)), value);
  // The absent MAC stays absent in the value form as well.
  EXPECT_FALSE(value.contains("gatewayMac"));
}

TEST(NetworkItems, ConvertedInOrderWithoutChangingTheConnections) {
  const std::vector<NetworkConnection> connections = {ethernet(), wifi_without_ssid()};
  const auto before = connections;
  // The input is const and compared afterwards, so conversion must leave the connections
  // unchanged.
  const auto items = network_activity_items_from_connections(connections);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[0].isDefault);
  EXPECT_EQ(items[1].gatewayIp, "192.168.1.1");
  EXPECT_TRUE(connections_equal(connections, before));
  // An empty list converts to an empty list.
  EXPECT_TRUE(network_activity_items_from_connections({}).empty());
}

// Each row changes one field of the Ethernet connection, so every field takes part in the
// comparison, including absent versus empty and subnet order.
TEST(ConnectionsEqual, EveryFieldAndEveryOrderCounts) {
  struct Row {
    const char* name;
    void (*change)(NetworkConnection&);
  };
  const Row rows[] = {
      {"isDefault", [](NetworkConnection& c) { c.isDefault = !c.isDefault; }},
      {"isVpn", [](NetworkConnection& c) { c.isVpn = !c.isVpn; }},
      {"interfaceName", [](NetworkConnection& c) { c.interfaceName += "x"; }},
      {"interfaceKind", [](NetworkConnection& c) { c.interfaceKind = "other"; }},
      {"gatewayIp absent", [](NetworkConnection& c) { c.gatewayIp.reset(); }},
      {"gatewayMac absent", [](NetworkConnection& c) { c.gatewayMac.reset(); }},
      {"gatewayMac text", [](NetworkConnection& c) { c.gatewayMac = "00:00:00:00:00:00"; }},
      {"subnet order", [](NetworkConnection& c) { std::swap(c.subnets[0], c.subnets[1]); }},
      {"subnet count", [](NetworkConnection& c) { c.subnets.pop_back(); }},
      {"ssid empty vs absent", [](NetworkConnection& c) { c.ssid = ""; }},
      {"bssid", [](NetworkConnection& c) { c.bssid = "aa:bb:cc:dd:ee:ff"; }},
  };
  for (const Row& row : rows) {
    // A fresh copy per row, so changes never accumulate.
    NetworkConnection changed = ethernet();
    row.change(changed);
    EXPECT_FALSE(connections_equal({ethernet()}, {changed})) << "field: " << row.name;
  }
  EXPECT_TRUE(
      connections_equal({ethernet(), wifi_without_ssid()}, {ethernet(), wifi_without_ssid()}));
  // Lists compare element by element in order, not as sets.
  EXPECT_FALSE(
      connections_equal({ethernet(), wifi_without_ssid()}, {wifi_without_ssid(), ethernet()}));
  // Lengths must match even when every element of the shorter list matches.
  EXPECT_FALSE(connections_equal({ethernet()}, {ethernet(), ethernet()}));
}

TEST(NetworkStatesEqual, ComparesTheStateFields) {
  NetworkState a;
  a.connected = true;
  a.connections = {ethernet()};
  // b is reset to a before each change, so each state field is tested alone.
  NetworkState b = a;
  EXPECT_TRUE(network_states_equal(a, b));
  b.error = "w";
  EXPECT_FALSE(network_states_equal(a, b));
  b = a;
  b.wifiIdentityDenied = true;
  EXPECT_FALSE(network_states_equal(a, b));
  b = a;
  b.connected = false;
  EXPECT_FALSE(network_states_equal(a, b));
}

}  // namespace
}  // namespace quillora
