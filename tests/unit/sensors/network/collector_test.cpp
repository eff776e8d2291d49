// The collector's algorithm over fake tables: each row is a situation and the snapshot it gives.

#include "sensors/network/collector.hpp"

#include <gtest/gtest.h>

#include "unit/sensors/network/builders.hpp"
#include "unit/sensors/network/fake_network_platform.hpp"

namespace quillora::testing {
namespace {

// One situation: a name, the fake tables, and the exact JSON the snapshot must serialize to.
struct Case {
  const char* name;
  FakeTables tables;
  std::string expected;  // the snapshot's JSON
};

// Builds one expected connection in the serializer's member order. isVpn is derived from kind ==
// "tunnel", so the two cannot disagree. gw_mac, subnets, ssid and bssid are raw JSON text, so
// callers pass quoted strings or null.
std::string connection(const char* name, const char* kind, bool is_default, const char* gw,
                       const char* gw_mac, const char* subnets = "[]", const char* ssid = "null",
                       const char* bssid = "null") {
  const bool vpn = std::string(kind) == "tunnel";
  return std::string("{\"interfaceName\":\"") + name + "\",\"interfaceKind\":\"" + kind +
         "\",\"isDefault\":" + (is_default ? "true" : "false") +
         ",\"isVpn\":" + (vpn ? "true" : "false") + ",\"gatewayIp\":\"" + gw +
         "\",\"gatewayMac\":" + gw_mac + ",\"subnets\":" + subnets + ",\"ssid\":" + ssid +
         ",\"bssid\":" + bssid + "}";
}

// connected is true exactly when the list is non-empty. wifiIdentityDenied is always false in
// these cases, and error is raw JSON text.
std::string state(const std::vector<std::string>& connections, const char* error = "null") {
  std::string list;
  for (const auto& c : connections) list += (list.empty() ? "" : ",") + c;
  return std::string("{\"connected\":") + (connections.empty() ? "false" : "true") +
         ",\"connections\":[" + list + "],\"wifiIdentityDenied\":false,\"error\":" + error + "}";
}

// JSON-quoted forms of mac(1) and mac(2).
const std::string kMac1 = "\"00:1a:2b:3c:4d:01\"", kMac2 = "\"00:1a:2b:3c:4d:02\"";
const std::string kOffline = state({});

std::vector<Case> cases() {
  std::vector<Case> out;
  // Each case stores its own copy of t, so later edits to t in the same block only affect later
  // cases.
  auto add = [&](const char* name, FakeTables t, std::string expected) {
    out.push_back(Case{name, std::move(t), std::move(expected)});
  };

  {
    FakeTables t;
    // A route with prefix length 24 is not a default, even with a gateway, so the snapshot is
    // offline.
    t.routes_v4 = {RouteRow{AddressFamily::V4, 24, 2, 0, ip("10.0.0.1")}};
    t.links = {link(2, "eth0", kEthernet)};
    add("offline: only a non-default route", t, kOffline);
  }
  {
    FakeTables t;
    t.routes_v4 = {default_route(3, 600, "192.168.1.1"), default_route(2, 100, "10.0.0.1")};
    t.links = {link(2, "eth0", kEthernet), link(3, "wlan0", kWifi)};
    t.addresses = {address(2, "10.0.0.5", 24), address(3, "192.168.1.37", 24)};
    t.neighbors_v4 = {neighbor(2, "10.0.0.1", mac(1)), neighbor(3, "192.168.1.1", mac(2))};
    t.wifi = {wifi("wlan0", "Office", 0x10)};
    add("ethernet and wifi: lower metric is the default", t,
        state({connection("eth0", "ethernet", true, "10.0.0.1", kMac1.c_str(), "[\"10.0.0.0/24\"]"),
               connection("wlan0", "wifi", false, "192.168.1.1", kMac2.c_str(),
                          "[\"192.168.1.0/24\"]", "\"Office\"", "\"aa:bb:cc:dd:ee:10\"")}));
    // Lowering wlan0's metric to 50 makes it the default, and the default is always listed first.
    t.routes_v4 = {default_route(3, 50, "192.168.1.1"), default_route(2, 100, "10.0.0.1")};
    add("ethernet and wifi: wifi with the lower metric comes first", t,
        state({connection("wlan0", "wifi", true, "192.168.1.1", kMac2.c_str(),
                          "[\"192.168.1.0/24\"]", "\"Office\"", "\"aa:bb:cc:dd:ee:10\""),
               connection("eth0", "ethernet", false, "10.0.0.1", kMac1.c_str(),
                          "[\"10.0.0.0/24\"]")}));
  }
  {
    // Equal metrics are decided by the lower interface index, so index 3 (zeta) wins over 5
    // (alpha) whatever the names.
    FakeTables t;
    t.routes_v4 = {default_route(5, 100, "10.0.0.1"), default_route(3, 100, "10.1.0.1")};
    t.links = {link(3, "zeta", kEthernet), link(5, "alpha", kEthernet)};
    t.neighbors_v4 = {neighbor(5, "10.0.0.1", mac(1)), neighbor(3, "10.1.0.1", mac(2))};
    add("equal metrics: the lower interface index is the default", t,
        state({connection("zeta", "ethernet", true, "10.1.0.1", kMac2.c_str()),
               connection("alpha", "ethernet", false, "10.0.0.1", kMac1.c_str())}));
  }
  {
    // IPv4 is chosen even though the IPv6 metric of 1 is lower than 1000, and the interface yields
    // one connection, not two.
    FakeTables t;
    t.routes_v4 = {default_route(2, 1000, "10.0.0.1")};
    t.routes_v6 = {default_route(2, 1, "fe80::1")};
    t.links = {link(2, "eth0", kEthernet)};
    t.neighbors_v4 = {neighbor(2, "10.0.0.1", mac(1))};
    t.neighbors_v6 = {neighbor(2, "fe80::1", mac(2))};
    add("IPv4 and IPv6 on one interface: IPv4 whatever the metrics", t,
        state({connection("eth0", "ethernet", true, "10.0.0.1", kMac1.c_str())}));
  }
  {
    // With only an IPv6 default route, the MAC comes from the IPv6 neighbours, and the IPv4 entry
    // for the same index is ignored.
    FakeTables t;
    t.routes_v6 = {default_route(2, 1024, "fe80::1")};
    t.links = {link(2, "eth0", kEthernet)};
    t.neighbors_v4 = {neighbor(2, "10.0.0.1", mac(1))};
    t.neighbors_v6 = {neighbor(2, "fe80::1", mac(2))};
    add("IPv6 only: MAC from the IPv6 neighbours", t,
        state({connection("eth0", "ethernet", true, "fe80::1", kMac2.c_str())}));
  }
  {
    FakeTables t;
    t.routes_v4 = {default_route(2, 200, "10.0.0.1"), default_route(2, 100, "10.0.0.2")};
    t.links = {link(2, "eth0", kEthernet)};
    t.neighbors_v4 = {neighbor(2, "10.0.0.1", mac(1)), neighbor(2, "10.0.0.2", mac(2))};
    add("two IPv4 defaults: the lower metric", t,
        state({connection("eth0", "ethernet", true, "10.0.0.2", kMac2.c_str())}));
    t.routes_v4 = {default_route(2, 100, "10.0.0.1"), default_route(2, 100, "10.0.0.2")};
    add("two IPv4 defaults, equal metrics: the first in table order", t,
        state({connection("eth0", "ethernet", true, "10.0.0.1", kMac1.c_str())}));
  }
  {
    // Index 2 is down and index 9 has no link, so both are dropped despite lower metrics, and eth1
    // becomes the default.
    FakeTables t;
    t.routes_v4 = {default_route(2, 1, "10.0.0.1"), default_route(3, 500, "10.1.0.1"),
                   default_route(9, 0, "10.9.0.1")};
    t.links = {link(2, "down0", kEthernet, false), link(3, "eth1", kEthernet)};
    t.neighbors_v4 = {neighbor(3, "10.1.0.1", mac(2))};
    add("adapter down or missing: left out and never the default", t,
        state({connection("eth1", "ethernet", true, "10.1.0.1", kMac2.c_str())}));
  }
  {
    FakeTables t;
    t.routes_v4 = {default_route(2, 0, "0.0.0.0"), route_without_gateway(AddressFamily::V4, 3)};
    t.routes_v6 = {default_route(2, 0, "::"), route_without_gateway(AddressFamily::V6, 3)};
    t.links = {link(2, "eth0", kEthernet), link(3, "tun0", kTunnel)};
    add("zero or missing next hop: not a default route", t, kOffline);
  }
  {
    // ppp0 and tun0 are tunnels and VPNs, while wg0 (type 1) and lo are other. After the default,
    // the rest sort by name: lo, tun0, wg0.
    FakeTables t;
    t.routes_v4 = {default_route(2, 10, "10.0.0.1"), default_route(3, 20, "10.8.0.1"),
                   default_route(4, 30, "10.9.0.1"), default_route(5, 40, "127.0.0.2")};
    t.links = {link(2, "ppp0", kPpp), link(3, "tun0", kTunnel), link(4, "wg0", 1),
               link(5, "lo", kLoopback)};
    t.neighbors_v4 = {neighbor(2, "10.0.0.1", mac(1)), neighbor(3, "10.8.0.1", mac(1)),
                      neighbor(4, "10.9.0.1", mac(1)), neighbor(5, "127.0.0.2", mac(1))};
    add("PPP and tunnel kinds are VPNs; others are not", t,
        state({connection("ppp0", "tunnel", true, "10.0.0.1", kMac1.c_str()),
               connection("lo", "other", false, "127.0.0.2", kMac1.c_str()),
               connection("tun0", "tunnel", false, "10.8.0.1", kMac1.c_str()),
               connection("wg0", "other", false, "10.9.0.1", kMac1.c_str())}));
  }
  {
    FakeTables t;
    t.routes_v4 = {default_route(3, 10, "10.1.0.1"), default_route(2, 20, "10.0.0.1")};
    t.links = {link(2, "eth0", kEthernet), link(3, "eth1", kEthernet)};
    t.neighbors_v4 = {neighbor(3, "10.0.0.1", mac(1))};  // right address, wrong interface
    add("missing neighbours: the first connection built is named", t,
        state({connection("eth1", "ethernet", true, "10.1.0.1", "null"),
               connection("eth0", "ethernet", false, "10.0.0.1", "null")},
              "\"Could not resolve gateway hardware address for 10.0.0.1\""));
  }
  {
    // The 8-byte and empty entries are skipped, and the first 6-byte entry, mac(2), beats the
    // later mac(1).
    FakeTables t;
    t.routes_v4 = {default_route(2, 10, "10.0.0.1")};
    t.links = {link(2, "eth0", kEthernet)};
    t.neighbors_v4 = {neighbor(2, "10.0.0.1", {1, 2, 3, 4, 5, 6, 7, 8}),
                      neighbor(2, "10.0.0.1", {}), neighbor(2, "10.0.0.1", mac(2)),
                      neighbor(2, "10.0.0.1", mac(1))};
    add("MAC lengths other than 6 are skipped; the first 6-byte entry wins", t,
        state({connection("eth0", "ethernet", true, "10.0.0.1", kMac2.c_str())}));
  }
  {
    // An empty SSID becomes null but keeps its BSSID. A non-UTF-8 SSID becomes null. 33 bytes are
    // cut to 32. A wifi link with no row gets null for both. An ethernet link with a Wi-Fi row
    // gets neither. Byte order puts e-wifi-row before the w- names.
    FakeTables t;
    t.routes_v4 = {default_route(2, 10, "10.0.0.1"), default_route(3, 20, "10.1.0.1"),
                   default_route(4, 30, "10.2.0.1"), default_route(5, 40, "10.3.0.1"),
                   default_route(6, 50, "10.4.0.1")};
    t.links = {link(2, "w-empty", kWifi), link(3, "w-latin1", kWifi), link(4, "w-long", kWifi),
               link(5, "w-none", kWifi), link(6, "e-wifi-row", kEthernet)};
    for (std::uint32_t i = 2; i <= 6; ++i)
      t.neighbors_v4.push_back(neighbor(i, "10." + std::to_string(i - 2) + ".0.1", mac(1)));
    // "Caf\xe9" ends in a lone byte 0xE9 with no continuation byte, so it is not valid UTF-8.
    t.wifi = {wifi("w-empty", "", 1), wifi("w-latin1", "Caf\xe9", 2),
              wifi("w-long", std::string(33, 'x'), 3), wifi("e-wifi-row", "NotWifi", 4)};
    add("SSID: empty, not UTF-8, longer than 32, no association, not a wifi kind", t,
        state({connection("w-empty", "wifi", true, "10.0.0.1", kMac1.c_str(), "[]", "null",
                          "\"aa:bb:cc:dd:ee:01\""),
               connection("e-wifi-row", "ethernet", false, "10.4.0.1", kMac1.c_str()),
               connection("w-latin1", "wifi", false, "10.1.0.1", kMac1.c_str(), "[]", "null",
                          "\"aa:bb:cc:dd:ee:02\""),
               connection("w-long", "wifi", false, "10.2.0.1", kMac1.c_str(), "[]",
                          ("\"" + std::string(32, 'x') + "\"").c_str(), "\"aa:bb:cc:dd:ee:03\""),
               connection("w-none", "wifi", false, "10.3.0.1", kMac1.c_str())}));
  }
  {
    // Two indexes sharing one name give two connections. The IPv4 one is the default, and the IPv6
    // one keeps its own MAC.
    FakeTables t;
    t.routes_v4 = {default_route(4, 10, "10.0.0.1")};
    t.routes_v6 = {default_route(7, 10, "fe80::1")};
    t.links = {link(4, "Wi-Fi", kEthernet), link(7, "Wi-Fi", kEthernet)};
    t.neighbors_v4 = {neighbor(4, "10.0.0.1", mac(1))};
    t.neighbors_v6 = {neighbor(7, "fe80::1", mac(2))};
    add("differing interface indexes of one name: two connections", t,
        state({connection("Wi-Fi", "ethernet", true, "10.0.0.1", kMac1.c_str()),
               connection("Wi-Fi", "ethernet", false, "fe80::1", kMac2.c_str())}));
  }
  {
    // main wins on metric 10. The four tied at 20 sort by raw bytes: uppercase Z comes before
    // lowercase, and "eth" comes before "eth0" because a prefix sorts first.
    FakeTables t;
    t.routes_v4 = {default_route(2, 10, "10.0.0.1"), default_route(3, 20, "10.0.0.1"),
                   default_route(4, 20, "10.0.0.1"), default_route(5, 20, "10.0.0.1"),
                   default_route(6, 20, "10.0.0.1")};
    t.links = {link(2, "main", kEthernet), link(3, "eth0", kEthernet), link(4, "alpha", kEthernet),
               link(5, "Zeta", kEthernet), link(6, "eth", kEthernet)};
    for (std::uint32_t i = 2; i <= 6; ++i)
      t.neighbors_v4.push_back(neighbor(i, "10.0.0.1", mac(1)));
    add("byte-order sort after the default; a prefix sorts first", t,
        state({connection("main", "ethernet", true, "10.0.0.1", kMac1.c_str()),
               connection("Zeta", "ethernet", false, "10.0.0.1", kMac1.c_str()),
               connection("alpha", "ethernet", false, "10.0.0.1", kMac1.c_str()),
               connection("eth", "ethernet", false, "10.0.0.1", kMac1.c_str()),
               connection("eth0", "ethernet", false, "10.0.0.1", kMac1.c_str())}));
  }
  {
    FakeTables t;
    t.routes_v4 = {default_route(2, 10, "10.0.0.1")};
    t.links = {link(2, "eth0", kEthernet), link(3, "eth1", kEthernet)};
    t.addresses = {address(2, "192.168.1.37", 24), address(2, "10.9.8.7", 0),
                   address(3, "172.16.0.1", 16),   address(2, "10.1.2.3", 32),
                   address(2, "10.1.2.3", 40),     address(2, "192.168.1.99", 24)};
    t.neighbors_v4 = {neighbor(2, "10.0.0.1", mac(1))};
    add("subnets: masked, capped at 32, in order, duplicates kept", t,
        state({connection("eth0", "ethernet", true, "10.0.0.1", kMac1.c_str(),
                          "[\"192.168.1.0/24\",\"0.0.0.0/0\",\"10.1.2.3/32\",\"10.1.2.3/32\","
                          "\"192.168.1.0/24\"]")}));
  }
  {
    // An unreadable links or addresses table yields no adapters, so even a valid default route
    // leaves the snapshot offline.
    FakeTables t;
    t.routes_v4 = {default_route(2, 10, "10.0.0.1")};
    t.links = {link(2, "eth0", kEthernet)};
    t.fail_links = true;
    add("links unreadable: no adapters, not connected", t, kOffline);
    t.fail_links = false;
    t.fail_addresses = true;
    add("addresses unreadable: no adapters, not connected", t, kOffline);
  }
  {
    // With IPv4 routes unreadable, only the IPv6 route on wlan0 remains. Its neighbours fail, so
    // the MAC is null and the error names fe80::1. Wi-Fi fails, so SSID and BSSID are null, yet
    // the kind stays wifi.
    FakeTables t;
    t.routes_v4 = {default_route(2, 10, "10.0.0.1")};
    t.routes_v6 = {default_route(3, 10, "fe80::1")};
    t.links = {link(2, "eth0", kEthernet), link(3, "wlan0", kWifi)};
    t.neighbors_v4 = {neighbor(2, "10.0.0.1", mac(1))};
    t.neighbors_v6 = {neighbor(3, "fe80::1", mac(2))};
    t.wifi = {wifi("wlan0", "Office", 1)};
    t.fail_neighbors_v6 = true;
    t.fail_wifi = true;
    t.fail_routes_v4 = true;
    add("IPv4 routes, IPv6 neighbours and Wi-Fi unreadable", t,
        state({connection("wlan0", "wifi", true, "fe80::1", "null")},
              "\"Could not resolve gateway hardware address for fe80::1\""));
  }
  return out;
}

// Every case must succeed and match its expected JSON exactly.
TEST(CollectNetworkState, SnapshotOfEachSituation) {
  for (const Case& c : cases()) {
    FakeNetworkPlatform platform(c.tables);
    NetworkResult result = collect_network_state(platform);
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(serialize_network_state(*result), c.expected) << "case: " << c.name;
  }
}

// With no default routes, the collector reads only the two route tables and stops. reads() records
// each table read by name.
TEST(CollectNetworkState, OfflineReadsOnlyTheRouteTables) {
  FakeTables t;
  t.links = {link(2, "eth0", kEthernet)};
  FakeNetworkPlatform platform(t);
  ASSERT_TRUE(collect_network_state(platform).has_value());
  EXPECT_EQ(platform.reads(), (std::vector<std::string>{"routes4", "routes6"}));
}

// Across all cases: exactly one default whenever any connection exists, and connected equals a
// non-empty list. result is dereferenced unchecked because SnapshotOfEachSituation asserts
// success.
TEST(CollectNetworkState, ExactlyOneDefaultWheneverConnected) {
  for (const Case& c : cases()) {
    FakeNetworkPlatform platform(c.tables);
    auto result = collect_network_state(platform);
    int defaults = 0;
    for (const auto& conn : result->connections) defaults += conn.isDefault;
    EXPECT_EQ(defaults, result->connections.empty() ? 0 : 1) << "case: " << c.name;
    EXPECT_EQ(result->connected, !result->connections.empty()) << "case: " << c.name;
  }
}

// The effective metric is the route metric plus the adapter's metric for that family: 10 + 25 =
// 35. For IPv6, 0x100 + 0xFFFFFFF0 exceeds 32 bits, so it saturates at 0xFFFFFFFF. Index 9 is
// absent from the map, so its route metric of 7 stands alone.
TEST(CollectNetworkState, InterfaceMetricsAddToRouteMetricsAndSaturate) {
  AdapterMap adapters;
  adapters[2].ipv4_metric = 25;
  adapters[2].ipv6_metric = 0xFFFFFFF0u;
  EXPECT_EQ(effective_metric(DefaultRoute{2, 10, AddressFamily::V4, ip("10.0.0.1")}, adapters),
            35u);
  EXPECT_EQ(effective_metric(DefaultRoute{2, 0x100, AddressFamily::V6, ip("fe80::1")}, adapters),
            0xFFFFFFFFu);
  EXPECT_EQ(effective_metric(DefaultRoute{9, 7, AddressFamily::V4, ip("10.0.0.1")}, adapters), 7u);
}

}  // namespace
}  // namespace quillora::testing
