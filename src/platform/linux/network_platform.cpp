// The Linux network platform: rtnetlink tables and nl80211 associations, and multicast
// subscriptions delivered by one listener thread.

#include <fmt/format.h>
#include <linux/neighbour.h>
#include <linux/nl80211.h>
#include <linux/rtnetlink.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <netlink/socket.h>
#include <sys/socket.h>

#include <cerrno>
#include <set>

#include "platform/linux/network_listener.hpp"
#include "platform/linux/network_parse.hpp"
#include "platform/linux/network_socket.hpp"
#include "platform/network.hpp"

namespace quillora {
namespace {

using netlink::Bytes;

int af_of(AddressFamily family) { return family == AddressFamily::V4 ? AF_INET : AF_INET6; }

// The nl80211 family on a fresh generic-netlink socket.
struct Nl80211 {
  netlink::Socket sock;
  int family = 0;
};

std::expected<Nl80211, int> open_nl80211() {
  auto sock = netlink::open_socket(NETLINK_GENERIC);
  if (!sock) return std::unexpected(sock.error());
  const int family = genl_ctrl_resolve(sock->get(), "nl80211");
  if (family < 0) return std::unexpected(ENOENT);  // no wireless driver loaded
  return Nl80211{std::move(*sock), family};
}

std::expected<void, std::string> nl80211_dump(Nl80211& nl, std::uint8_t command,
                                              std::optional<std::uint32_t> ifindex,
                                              const netlink::MessageHandler& handler) {
  netlink::Message msg(nlmsg_alloc());
  if (!msg) return std::unexpected(std::string("out of memory"));
  if (!genlmsg_put(msg.get(), NL_AUTO_PORT, NL_AUTO_SEQ, nl.family, 0, NLM_F_DUMP, command, 0))
    return std::unexpected(std::string("cannot build nl80211 request"));
  if (ifindex && nla_put_u32(msg.get(), NL80211_ATTR_IFINDEX, *ifindex) < 0)
    return std::unexpected(std::string("cannot build nl80211 request"));
  return netlink::send_and_dump(nl.sock.get(), msg.get(), handler);
}

std::vector<netlink::Nl80211Interface> nl80211_interfaces(Nl80211& nl) {
  std::vector<netlink::Nl80211Interface> out;
  auto dumped = nl80211_dump(nl, NL80211_CMD_GET_INTERFACE, std::nullopt, [&](Bytes m) {
    if (auto i = netlink::parse_nl80211_interface(m)) out.push_back(std::move(*i));
  });
  if (!dumped) out.clear();
  return out;
}

class WifiClient : public WifiEventClient {
 public:
  WifiClient(Nl80211 nl, std::shared_ptr<netlink::Listener> listener)
      : sock_(nl.sock.release(), netlink::SocketDeleter{}), listener_(std::move(listener)) {}

  std::expected<std::unique_ptr<NetworkSubscription>, int> register_events(
      NetworkChangeCallback callback) override {
    const int group = genl_ctrl_resolve_grp(sock_.get(), "nl80211", "mlme");
    if (group < 0) return std::unexpected(ENOENT);
    if (nl_socket_add_membership(sock_.get(), group) < 0)
      return std::unexpected(errno != 0 ? errno : EIO);
    nl_socket_disable_seq_check(sock_.get());
    nl_socket_set_nonblocking(sock_.get());
    auto id = listener_->add(sock_, std::move(callback));
    if (!id) return std::unexpected(id.error());
    return std::make_unique<netlink::ListenerSubscription>(listener_, *id);
  }

 private:
  std::shared_ptr<nl_sock> sock_;
  std::shared_ptr<netlink::Listener> listener_;
};

class LinuxNetworkPlatform : public NetworkPlatform {
 public:
  std::expected<std::vector<RouteRow>, std::string> routes(AddressFamily family) override {
    rtmsg request{};
    request.rtm_family = static_cast<unsigned char>(af_of(family));
    std::vector<RouteRow> rows;
    auto dumped = netlink::rtnetlink_dump(RTM_GETROUTE, &request, sizeof request, [&](Bytes m) {
      for (RouteRow& row : netlink::parse_route_message(m, family)) rows.push_back(row);
    });
    if (!dumped) return std::unexpected(dumped.error());
    return rows;
  }

  std::expected<std::vector<LinkRow>, std::string> links() override {
    std::set<std::uint32_t> wireless;
    if (auto nl = open_nl80211())
      for (const auto& i : nl80211_interfaces(*nl)) wireless.insert(i.index);
    ifinfomsg request{};
    request.ifi_family = AF_UNSPEC;
    std::vector<LinkRow> rows;
    auto dumped = netlink::rtnetlink_dump(RTM_GETLINK, &request, sizeof request, [&](Bytes m) {
      if (auto link = netlink::parse_link_message(m))
        rows.push_back(netlink::link_row(*link, wireless.contains(link->index)));
    });
    if (!dumped) return std::unexpected(dumped.error());
    return rows;
  }

  std::expected<std::vector<Ipv4AddressRow>, std::string> ipv4_addresses() override {
    ifaddrmsg request{};
    request.ifa_family = AF_INET;
    std::vector<Ipv4AddressRow> rows;
    auto dumped = netlink::rtnetlink_dump(RTM_GETADDR, &request, sizeof request, [&](Bytes m) {
      if (auto row = netlink::parse_ipv4_address_message(m)) rows.push_back(*row);
    });
    if (!dumped) return std::unexpected(dumped.error());
    return rows;
  }

  std::expected<std::vector<NeighborRow>, std::string> neighbors(AddressFamily family) override {
    ndmsg request{};
    request.ndm_family = static_cast<unsigned char>(af_of(family));
    std::vector<NeighborRow> rows;
    auto dumped = netlink::rtnetlink_dump(RTM_GETNEIGH, &request, sizeof request, [&](Bytes m) {
      if (auto row = netlink::parse_neighbor_message(m, family)) rows.push_back(std::move(*row));
    });
    if (!dumped) return std::unexpected(dumped.error());
    return rows;
  }

  std::expected<std::vector<WifiRow>, std::string> wifi_connections() override {
    auto nl = open_nl80211();
    if (!nl) return std::unexpected(fmt::format("nl80211 unavailable: errno {}", nl.error()));
    std::vector<WifiRow> rows;
    for (const auto& interface : nl80211_interfaces(*nl)) {
      if (!netlink::is_station(interface)) continue;
      std::optional<netlink::Nl80211Bss> associated;
      auto dumped = nl80211_dump(*nl, NL80211_CMD_GET_SCAN, interface.index, [&](Bytes m) {
        auto bss = netlink::parse_nl80211_bss(m);
        if (bss && !associated && netlink::is_associated(*bss)) associated = std::move(bss);
      });
      if (dumped && associated) rows.push_back(netlink::wifi_row(interface, *associated));
    }
    return rows;
  }

  std::expected<std::unique_ptr<NetworkSubscription>, int> subscribe(
      NetworkChangeKind kind, AddressFamily family, NetworkChangeCallback callback) override {
    auto sock = netlink::open_socket(NETLINK_ROUTE);
    if (!sock) return std::unexpected(sock.error());
    nl_socket_disable_seq_check(sock->get());
    const bool v4 = family == AddressFamily::V4;
    const int rc =
        kind == NetworkChangeKind::Routes
            ? nl_socket_add_memberships(sock->get(), v4 ? RTNLGRP_IPV4_ROUTE : RTNLGRP_IPV6_ROUTE,
                                        0)
            : nl_socket_add_memberships(sock->get(), RTNLGRP_LINK,
                                        v4 ? RTNLGRP_IPV4_IFADDR : RTNLGRP_IPV6_IFADDR, 0);
    if (rc < 0) return std::unexpected(errno != 0 ? errno : EIO);
    nl_socket_set_nonblocking(sock->get());
    std::shared_ptr<nl_sock> shared(sock->release(), netlink::SocketDeleter{});
    auto id = listener_->add(std::move(shared), std::move(callback));
    if (!id) return std::unexpected(id.error());
    return std::make_unique<netlink::ListenerSubscription>(listener_, *id);
  }

  std::expected<std::unique_ptr<WifiEventClient>, int> open_wifi_client() override {
    auto nl = open_nl80211();
    if (!nl) return std::unexpected(nl.error());
    return std::make_unique<WifiClient>(std::move(*nl), listener_);
  }

 private:
  std::shared_ptr<netlink::Listener> listener_ = std::make_shared<netlink::Listener>();
};

}  // namespace

std::shared_ptr<NetworkPlatform> make_network_platform() {
  return std::make_shared<LinuxNetworkPlatform>();
}

}  // namespace quillora
