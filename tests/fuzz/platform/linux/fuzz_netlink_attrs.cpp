// Every netlink parser on arbitrary bytes: a datagram walked message by message, and the
// bytes taken as one message and as a list of information elements.

#include <cstddef>
#include <cstdint>

#include "platform/linux/network_parse.hpp"

namespace {

using namespace quillora;
using netlink::Bytes;

void parse_all(Bytes m) {
  (void)netlink::parse_route_message(m, AddressFamily::V4);
  (void)netlink::parse_route_message(m, AddressFamily::V6);
  if (auto link = netlink::parse_link_message(m)) (void)netlink::link_row(*link, false);
  (void)netlink::parse_rule_table(m, AddressFamily::V4);
  (void)netlink::parse_rule_table(m, AddressFamily::V6);
  (void)netlink::parse_ipv4_address_message(m);
  (void)netlink::parse_neighbor_message(m, AddressFamily::V4);
  (void)netlink::parse_neighbor_message(m, AddressFamily::V6);
  auto interface = netlink::parse_nl80211_interface(m);
  auto bss = netlink::parse_nl80211_bss(m);
  if (interface && bss) (void)netlink::wifi_row(*interface, *bss);
  (void)netlink::is_association_event(m);
  (void)netlink::parse_genl_family(m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes bytes(data, size);
  (void)netlink::walk_messages(bytes, parse_all);
  parse_all(bytes);
  (void)netlink::ssid_from_information_elements(bytes);
  return 0;
}
