/*
 * Builders that turn readable text into platform rows: routes, links, IPv4 addresses, neighbours
 * and Wi-Fi associations. This lets collector test tables be written as addresses and names. Every
 * address passes through ip(), which tries IPv4 first, then IPv6, and throws on anything else. The
 * named constants supply the link type numbers the tests use.
 */
#pragma once
// Short builders of platform rows for the collector and sensor tests.

#include <arpa/inet.h>

#include <stdexcept>
#include <string>

#include "platform/network.hpp"

namespace quillora::testing {

// For IPv4 text the family is left at its default, and only a successful IPv6 parse sets V6.
// AF_INET6 writes 16 bytes, so bytes must hold at least that many.
inline IpAddress ip(const std::string& text) {
  IpAddress a;
  if (inet_pton(AF_INET, text.c_str(), a.bytes.data()) == 1) return a;
  a.family = AddressFamily::V6;
  if (inet_pton(AF_INET6, text.c_str(), a.bytes.data()) == 1) return a;
  throw std::invalid_argument("not an address: " + text);
}

// The second field is 0 here, whereas the collector test's non-default route uses 24. The family
// comes from the gateway text, so "fe80::1" gives an IPv6 route.
inline RouteRow default_route(std::uint32_t index, std::uint32_t metric, const std::string& gw) {
  const IpAddress next_hop = ip(gw);
  return RouteRow{next_hop.family, 0, index, metric, next_hop};
}

// A route with no next hop, which the collector tests expect never to count as a default.
inline RouteRow route_without_gateway(AddressFamily family, std::uint32_t index) {
  return RouteRow{family, 0, index, 0, std::nullopt};
}

inline LinkRow link(std::uint32_t index, const std::string& name, std::uint32_t type,
                    bool up = true) {
  return LinkRow{index, name, type, up};
}

// Copies only the first four bytes, so it is meant for IPv4 text.
inline Ipv4AddressRow address(std::uint32_t index, const std::string& text, std::uint8_t prefix) {
  const IpAddress a = ip(text);
  return Ipv4AddressRow{index, {a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]}, prefix};
}

inline NeighborRow neighbor(std::uint32_t index, const std::string& text,
                            std::vector<std::uint8_t> mac) {
  return NeighborRow{index, ip(text), std::move(mac)};
}

// Six-byte MACs that differ only in the last byte, so mac(1) serializes as 00:1a:2b:3c:4d:01.
inline std::vector<std::uint8_t> mac(std::uint8_t last) {
  return {0x00, 0x1a, 0x2b, 0x3c, 0x4d, last};
}

// SSID bytes are copied as given, so tests can supply empty, non-UTF-8 or overlong SSIDs. The
// BSSID ends in last.
inline WifiRow wifi(const std::string& key, const std::string& ssid, std::uint8_t last) {
  return WifiRow{key,
                 std::vector<std::uint8_t>(ssid.begin(), ssid.end()),
                 {0xaa, 0xbb, 0xcc, 0xdd, 0xee, last}};
}

// Per the collector cases, 6 maps to ethernet and 71 to wifi, 23 and 131 map to tunnel (counted as
// VPN), and 24 or any other value such as 1 maps to other.
constexpr std::uint32_t kEthernet = 6, kWifi = 71, kPpp = 23, kTunnel = 131, kLoopback = 24;

}  // namespace quillora::testing
