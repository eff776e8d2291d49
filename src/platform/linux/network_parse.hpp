#pragma once
// Parsing of rtnetlink and nl80211 messages from raw bytes. Every length is checked before it
// is read: a short or malformed message gives no row, never a read past its end.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/network.hpp"

namespace quillora::netlink {

using Bytes = std::span<const std::uint8_t>;

// How a datagram of netlink messages ended.
struct WalkResult {
  bool done = false;  // NLMSG_DONE seen
  int error = 0;      // the negative errno of an NLMSG_ERROR or NLMSG_DONE; 0 for none or an ack
  bool interrupted = false;  // the kernel marked the dump inconsistent
  std::size_t messages = 0;  // data messages handed on
  std::size_t foreign = 0;   // messages that answer another request, skipped
};

// The request a reply must answer: its sequence number, and the port of the socket it came
// from (the kernel puts that port in nlmsg_pid).
struct ReplyTo {
  std::uint32_t sequence = 0;
  std::uint32_t port = 0;
};

// Calls `on_message` with each whole data message (header included) of a datagram; stops at
// NLMSG_DONE, an error, or the first header that does not fit. With `reply_to`, messages of
// another sequence number or port (the rest of an abandoned exchange) are skipped unread.
template <class F>
WalkResult walk_messages(Bytes datagram, F&& on_message,
                         std::optional<ReplyTo> reply_to = std::nullopt);

// RTM_NEWROUTE: unicast routes of `family`, one row per next hop; empty when not one. A
// source-specific route (`from P`) serves only traffic from P, not the machine's: none either.
std::vector<RouteRow> parse_route_message(Bytes message, AddressFamily family);

// RTM_NEWRULE of `family`: the table the rule looks up, when it looks one up.
std::optional<std::uint32_t> parse_rule_table(Bytes message, AddressFamily family);

// RTM_NEWLINK as the kernel states it.
struct RawLink {
  std::uint32_t index = 0;
  std::string name;
  std::uint16_t hardware_type = 0;  // ARPHRD_*
  std::uint32_t flags = 0;          // IFF_*
  std::uint8_t operstate = 0;       // IF_OPER_*
  std::optional<bool> carrier;
  std::size_t hardware_address_length = 0;
};
std::optional<RawLink> parse_link_message(Bytes message);
// The IANA ifType of a link.
std::uint32_t iana_interface_type(const RawLink& link, bool wireless);
// Administratively up, and operationally up (or unknown with carrier).
bool link_is_up(const RawLink& link);
LinkRow link_row(const RawLink& link, bool wireless);

// RTM_NEWADDR of an IPv4 address.
std::optional<Ipv4AddressRow> parse_ipv4_address_message(Bytes message);

// RTM_NEWNEIGH of `family`.
std::optional<NeighborRow> parse_neighbor_message(Bytes message, AddressFamily family);

// nl80211 NEW_INTERFACE.
struct Nl80211Interface {
  std::uint32_t index = 0;
  std::string name;
  std::uint32_t type = 0;  // NL80211_IFTYPE_*
  std::optional<std::vector<std::uint8_t>> ssid;
};
std::optional<Nl80211Interface> parse_nl80211_interface(Bytes message);
bool is_station(const Nl80211Interface& interface);

// nl80211 NEW_SCAN_RESULTS: one BSS.
struct Nl80211Bss {
  std::uint32_t interface_index = 0;
  std::array<std::uint8_t, 6> bssid{};
  std::optional<std::uint32_t> status;            // NL80211_BSS_STATUS_*
  std::optional<std::vector<std::uint8_t>> ssid;  // from the information elements
};
std::optional<Nl80211Bss> parse_nl80211_bss(Bytes message);
bool is_associated(const Nl80211Bss& bss);

// The SSID element (id 0) of a list of information elements.
std::optional<std::vector<std::uint8_t>> ssid_from_information_elements(Bytes elements);

// The association of a station interface: the interface's own SSID when it states one, else
// the one of the BSS's elements. An all-zero SSID is a hidden one, from either.
WifiRow wifi_row(const Nl80211Interface& interface, const Nl80211Bss& bss);

// A multicast message of the nl80211 "mlme" group that changes a station's association
// (associate, disassociate, connect, disconnect, roam); scans and the rest are not.
bool is_association_event(Bytes message);

// CTRL_CMD_NEWFAMILY: the family id and its multicast groups by name.
struct GenlFamily {
  std::uint16_t id = 0;
  std::vector<std::pair<std::string, std::uint32_t>> groups;
};
std::optional<GenlFamily> parse_genl_family(Bytes message);

}  // namespace quillora::netlink

#include "platform/linux/network_walk.inl"
