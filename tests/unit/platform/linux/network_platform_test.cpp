// The Linux platform end to end on a fake kernel: replies in the kernel's format through a
// replaceable channel, and a sysfs folder of the test's own.

#include <gtest/gtest.h>
#include <linux/fib_rules.h>
#include <linux/genetlink.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_arp.h>
#include <linux/neighbour.h>
#include <linux/nl80211.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "platform/linux/network_platform.hpp"
#include "sensors/network/collector.hpp"
#include "unit/platform/linux/netlink_builder.hpp"

namespace quillora::testing {
namespace {

constexpr std::uint16_t kNl80211Family = 0x1c;

constexpr std::uint32_t kPort = 4242;  // the fake socket's port

// Messages an abandoned exchange left in the socket, read before the first route dump's answer.
struct LeftOver {
  ByteVec datagram;
  std::int64_t sequence_offset = -1;  // from the request's sequence number
  std::uint32_t port = kPort;
};

struct FakeKernel {
  std::vector<ByteVec> routes, links, addresses, neighbors;
  std::optional<LeftOver> left_over;
  int interrupted_link_dumps = 0;                       // the first ones are marked NLM_F_DUMP_INTR
  std::vector<ByteVec> interfaces;                      // nl80211 NEW_INTERFACE
  std::map<std::uint32_t, std::vector<ByteVec>> scans;  // by interface index
  int interfaces_error = 0;                             // ends the interface dump with it
  std::set<std::uint32_t> scan_refused;                 // answered with an error message
};

ByteVec join(const std::vector<ByteVec>& messages, int done_error) {
  ByteVec out;
  for (const ByteVec& m : messages) out.insert(out.end(), m.begin(), m.end());
  const ByteVec done = message(NLMSG_DONE, bytes_of(done_error), Attrs{});
  out.insert(out.end(), done.begin(), done.end());
  return out;
}

ByteVec refusal(const nlmsghdr& request, int error) {
  nlmsgerr e{};
  e.error = -error;
  e.msg = request;
  return message(NLMSG_ERROR, bytes_of(e), Attrs{}, 0);
}

class FakeChannel : public netlink::Channel {
 public:
  FakeChannel(const FakeKernel& kernel, int protocol) : kernel_(kernel), protocol_(protocol) {}

  std::expected<void, int> send(netlink::Bytes request) override {
    nlmsghdr h;
    std::memcpy(&h, request.data(), sizeof h);
    const netlink::Bytes body = request.subspan(NLMSG_HDRLEN);
    ByteVec reply;
    if (protocol_ == NETLINK_ROUTE) {
      if (h.nlmsg_type == RTM_GETROUTE && kernel_.left_over && !left_over_sent_) {
        left_over_sent_ = true;
        const LeftOver& old = *kernel_.left_over;
        replies_.push_back(addressed(
            old.datagram, static_cast<std::uint32_t>(h.nlmsg_seq + old.sequence_offset), old.port));
      }
      reply = route_reply(h, body);
      if (h.nlmsg_type == RTM_GETLINK && link_dumps_++ < kernel_.interrupted_link_dumps)
        reply = interrupted(std::move(reply));
    } else if (h.nlmsg_type == GENL_ID_CTRL) {
      Attrs a;
      a.u16(CTRL_ATTR_FAMILY_ID, kNl80211Family).str(CTRL_ATTR_FAMILY_NAME, "nl80211");
      genlmsghdr g{CTRL_CMD_NEWFAMILY, 2, 0};
      reply = message(GENL_ID_CTRL, bytes_of(g), a, 0);
    } else {
      reply = nl80211_reply(h, body);
    }
    replies_.push_back(addressed(std::move(reply), h.nlmsg_seq, kPort));
    return {};
  }
  std::uint32_t port() const override { return kPort; }
  std::expected<std::vector<std::uint8_t>, int> receive() override {
    if (replies_.empty()) return std::unexpected(EAGAIN);  // a real socket would block forever
    ByteVec out = std::move(replies_.front());
    replies_.pop_front();
    return out;
  }

 private:
  ByteVec route_reply(const nlmsghdr& h, netlink::Bytes body) {
    switch (h.nlmsg_type) {
      case RTM_GETRULE: {  // the kernel's own rules: local, main, default
        std::vector<ByteVec> rules;
        for (std::uint8_t table : {RT_TABLE_LOCAL, RT_TABLE_MAIN, RT_TABLE_DEFAULT}) {
          fib_rule_hdr r{};
          r.family = body[0];
          r.table = table;
          r.action = FR_ACT_TO_TBL;
          Attrs a;
          a.u32(FRA_TABLE, table);
          rules.push_back(message(RTM_NEWRULE, bytes_of(r), a));
        }
        return join(rules, 0);
      }
      case RTM_GETROUTE:
        return join(kernel_.routes, 0);
      case RTM_GETLINK:
        return join(kernel_.links, 0);
      case RTM_GETADDR:
        return join(kernel_.addresses, 0);
      default:
        return join(kernel_.neighbors, 0);
    }
  }
  ByteVec nl80211_reply(const nlmsghdr& h, netlink::Bytes body) {
    genlmsghdr g;
    std::memcpy(&g, body.data(), sizeof g);
    if (g.cmd == NL80211_CMD_GET_INTERFACE)
      return join(kernel_.interfaces, -kernel_.interfaces_error);
    std::uint32_t index = 0;  // the request's one attribute
    std::memcpy(&index, body.data() + GENL_HDRLEN + NLA_HDRLEN, sizeof index);
    if (kernel_.scan_refused.contains(index)) return refusal(h, EBUSY);
    auto it = kernel_.scans.find(index);
    return join(it == kernel_.scans.end() ? std::vector<ByteVec>{} : it->second, 0);
  }

  // Every message of the datagram flagged, as the kernel flags a dump the table changed under.
  static ByteVec interrupted(ByteVec datagram) {
    for (std::size_t offset = 0; datagram.size() - offset >= sizeof(nlmsghdr);) {
      nlmsghdr header;
      std::memcpy(&header, datagram.data() + offset, sizeof header);
      header.nlmsg_flags |= NLM_F_DUMP_INTR;
      std::memcpy(datagram.data() + offset, &header, sizeof header);
      offset += NLMSG_ALIGN(header.nlmsg_len);
    }
    return datagram;
  }

  const FakeKernel& kernel_;
  int protocol_;
  std::deque<ByteVec> replies_;
  bool left_over_sent_ = false;
  int link_dumps_ = 0;
};

ByteVec default_route(int index, std::uint32_t metric, const ByteVec& gateway) {
  rtmsg r{};
  r.rtm_family = AF_INET;
  r.rtm_table = RT_TABLE_MAIN;
  r.rtm_type = RTN_UNICAST;
  Attrs a;
  a.u32(RTA_TABLE, RT_TABLE_MAIN).u32(RTA_PRIORITY, metric).add(RTA_GATEWAY, gateway);
  a.u32(RTA_OIF, static_cast<std::uint32_t>(index));
  return message(RTM_NEWROUTE, bytes_of(r), a);
}

ByteVec link(int index, const std::string& name, std::uint8_t last_mac_byte) {
  ifinfomsg i{};
  i.ifi_type = ARPHRD_ETHER;
  i.ifi_index = index;
  i.ifi_flags = IFF_UP | IFF_RUNNING | IFF_LOWER_UP;
  Attrs a;
  a.str(IFLA_IFNAME, name).u8(IFLA_OPERSTATE, IF_OPER_UP).u8(IFLA_CARRIER, 1);
  a.add(IFLA_ADDRESS, {0x02, 0, 0, 0, 0, last_mac_byte});
  return message(RTM_NEWLINK, bytes_of(i), a);
}

ByteVec neighbor(int index, const ByteVec& address, std::uint8_t last_mac_byte) {
  ndmsg n{};
  n.ndm_family = AF_INET;
  n.ndm_ifindex = index;
  n.ndm_state = NUD_REACHABLE;
  Attrs a;
  a.add(NDA_DST, address).add(NDA_LLADDR, {0x02, 0xaa, 0, 0, 0, last_mac_byte});
  return message(RTM_NEWNEIGH, bytes_of(n), a);
}

ByteVec station(std::uint32_t index, const std::string& name, const std::optional<ByteVec>& ssid) {
  Attrs a;
  a.u32(NL80211_ATTR_IFINDEX, index).str(NL80211_ATTR_IFNAME, name).u32(NL80211_ATTR_WIPHY, 0);
  a.u32(NL80211_ATTR_IFTYPE, NL80211_IFTYPE_STATION).add(NL80211_ATTR_MAC, {0x02, 0, 0, 0, 1, 1});
  if (ssid) a.add(NL80211_ATTR_SSID, *ssid);
  return genl_message(NL80211_CMD_NEW_INTERFACE, a);
}

ByteVec ssid_element(const ByteVec& ssid) {
  ByteVec ie = {0, static_cast<std::uint8_t>(ssid.size())};
  ie.insert(ie.end(), ssid.begin(), ssid.end());
  return ie;
}

ByteVec bss(std::uint32_t index, std::uint8_t last_bssid_byte, const ByteVec& beacon_ssid,
            bool associated) {
  Attrs b;
  b.add(NL80211_BSS_BSSID, {0x02, 0x11, 0x22, 0x33, 0x44, last_bssid_byte});
  b.u32(NL80211_BSS_FREQUENCY, 2412).add(NL80211_BSS_BEACON_IES, ssid_element(beacon_ssid));
  if (associated) b.u32(NL80211_BSS_STATUS, NL80211_BSS_STATUS_ASSOCIATED);
  Attrs a;
  a.u32(NL80211_ATTR_GENERATION, 3).u32(NL80211_ATTR_IFINDEX, index).nest(NL80211_ATTR_BSS, b);
  return genl_message(NL80211_CMD_NEW_SCAN_RESULTS, a);
}

// eth0 (2), wlan0 (4) and wlan1 (5), each with a default route and its gateway's MAC;
// sysfs knows wlan0 by its phy80211 link and wlan1 by its uevent.
FakeKernel office_machine() {
  FakeKernel k;
  k.routes = {default_route(2, 100, {10, 0, 0, 1}), default_route(4, 600, {192, 168, 1, 1}),
              default_route(5, 700, {192, 168, 2, 1})};
  k.links = {link(2, "eth0", 2), link(4, "wlan0", 4), link(5, "wlan1", 5)};
  k.neighbors = {neighbor(2, {10, 0, 0, 1}, 1), neighbor(4, {192, 168, 1, 1}, 4),
                 neighbor(5, {192, 168, 2, 1}, 5)};
  return k;
}

class PlatformOnFakeKernel : public ::testing::Test {
 protected:
  void SetUp() override {
    sysfs = std::filesystem::temp_directory_path() /
            ("ql-sysfs-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(sysfs / "wlan0");
    std::filesystem::create_directories(sysfs / "wlan1");
    std::filesystem::create_directories(sysfs / "eth0");
    std::filesystem::create_directory_symlink("../../phy0", sysfs / "wlan0" / "phy80211");
    std::ofstream(sysfs / "wlan1" / "uevent") << "DEVTYPE=wlan\nINTERFACE=wlan1\nIFINDEX=5\n";
    std::ofstream(sysfs / "eth0" / "uevent") << "INTERFACE=eth0\nIFINDEX=2\n";
  }
  void TearDown() override { std::filesystem::remove_all(sysfs); }

  std::shared_ptr<NetworkPlatform> platform_on(const FakeKernel& kernel) {
    LinuxNetworkOptions options;
    options.sysfs_net = sysfs.string();
    options.open_channel =
        [&kernel](int protocol) -> std::expected<std::unique_ptr<netlink::Channel>, int> {
      return std::make_unique<FakeChannel>(kernel, protocol);
    };
    return make_linux_network_platform(options);
  }

  std::filesystem::path sysfs;
};

// name:kind:ssid:bssid of each connection, the default first.
std::string summary(NetworkPlatform& platform) {
  auto state = collect_network_state(platform);
  std::string out;
  for (const NetworkConnection& c : state->connections)
    out += (out.empty() ? "" : " ") + c.interfaceName + ":" + c.interfaceKind + ":" +
           c.ssid.value_or("-") + ":" + c.bssid.value_or("-");
  return out;
}

TEST_F(PlatformOnFakeKernel, StationIdentityEndToEnd) {
  const ByteVec office = bytes_of_text("Office"), lab = bytes_of_text("Lab");
  struct Case {
    const char* name;
    std::vector<ByteVec> interfaces;
    std::map<std::uint32_t, std::vector<ByteVec>> scans;
    int interfaces_error = 0;
    std::set<std::uint32_t> scan_refused;
    std::string expected;
    bool wifi_read = true;  // wifi_connections() succeeds
  };
  const Case cases[] = {
      {"connected",
       {station(4, "wlan0", office)},
       {{4, {bss(4, 0x44, office, true)}}},
       0,
       {},
       "eth0:ethernet:-:- wlan0:wifi:Office:02:11:22:33:44:44 wlan1:wifi:-:-"},
      {"hidden SSID: zero bytes from the interface and the beacon",
       {station(4, "wlan0", ByteVec(6, 0))},
       {{4, {bss(4, 0x44, ByteVec(6, 0), true)}}},
       0,
       {},
       "eth0:ethernet:-:- wlan0:wifi:-:02:11:22:33:44:44 wlan1:wifi:-:-"},
      {"hidden SSID of the interface, named by the BSS",
       {station(4, "wlan0", ByteVec(6, 0))},
       {{4, {bss(4, 0x44, office, true)}}},
       0,
       {},
       "eth0:ethernet:-:- wlan0:wifi:Office:02:11:22:33:44:44 wlan1:wifi:-:-"},
      {"disconnected: no associated BSS",
       {station(4, "wlan0", std::nullopt)},
       {{4, {bss(4, 0x44, office, false)}}},
       0,
       {},
       "eth0:ethernet:-:- wlan0:wifi:-:- wlan1:wifi:-:-"},
      {"two wireless interfaces",
       {station(4, "wlan0", office), station(5, "wlan1", lab)},
       {{4, {bss(4, 0x77, lab, false), bss(4, 0x44, office, true)}},
        {5, {bss(5, 0x55, lab, true)}}},
       0,
       {},
       "eth0:ethernet:-:- wlan0:wifi:Office:02:11:22:33:44:44 wlan1:wifi:Lab:02:11:22:33:44:55"},
      {"failing interface dump: still Wi-Fi, no identity",
       {station(4, "wlan0", office), station(5, "wlan1", lab)},
       {{4, {bss(4, 0x44, office, true)}}},
       ENETDOWN,
       {},
       "eth0:ethernet:-:- wlan0:wifi:-:- wlan1:wifi:-:-",
       false},
      {"failing scan dump of one interface",
       {station(4, "wlan0", office), station(5, "wlan1", lab)},
       {{4, {bss(4, 0x44, office, true)}}, {5, {bss(5, 0x55, lab, true)}}},
       0,
       {4},
       "eth0:ethernet:-:- wlan0:wifi:-:- wlan1:wifi:Lab:02:11:22:33:44:55"},
  };
  for (const Case& c : cases) {
    FakeKernel kernel = office_machine();
    kernel.interfaces = c.interfaces;
    kernel.scans = c.scans;
    kernel.interfaces_error = c.interfaces_error;
    kernel.scan_refused = c.scan_refused;
    auto platform = platform_on(kernel);
    EXPECT_EQ(summary(*platform), c.expected) << c.name;
    EXPECT_EQ(platform->wifi_connections().has_value(), c.wifi_read) << c.name;
    EXPECT_EQ(summary(*platform), c.expected) << c.name << ", read again on the kept sockets";
  }
}

std::string snapshot(NetworkPlatform& platform) {
  auto state = collect_network_state(platform);
  return state ? serialize_network_state(*state) : "error: " + state.error();
}

// What an abandoned exchange left in the socket, in front of the real answer, is not read as
// part of it: the snapshot is the one of a clean socket.
TEST_F(PlatformOnFakeKernel, RepliesToOtherRequestsAreSkipped) {
  FakeKernel clean = office_machine();
  const std::string expected = snapshot(*platform_on(clean));
  ASSERT_FALSE(expected.starts_with("error")) << expected;
  // Another machine's default route, better than every real one.
  const std::vector<ByteVec> stale_rows = {default_route(2, 1, {172, 16, 0, 1}),
                                           default_route(3, 2, {172, 16, 0, 2})};
  ByteVec half;
  for (const ByteVec& m : stale_rows) half.insert(half.end(), m.begin(), m.end());
  nlmsghdr old_request{NLMSG_HDRLEN, RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP, 0, 0};
  struct Case {
    const char* name;
    LeftOver left_over;
  } cases[] = {
      {"the first half of an earlier dump", {half}},
      {"an earlier dump, whole", {join(stale_rows, 0)}},
      {"an earlier dump that failed", {join(stale_rows, -EBUSY)}},
      {"an earlier request's refusal", {refusal(old_request, EPERM)}},
      {"the same sequence number for another socket", {join(stale_rows, 0), 0, kPort + 1}},
  };
  for (const Case& c : cases) {
    FakeKernel kernel = office_machine();
    kernel.left_over = c.left_over;
    auto platform = platform_on(kernel);
    EXPECT_EQ(snapshot(*platform), expected) << c.name;
  }
}

// A dump the kernel marks inconsistent is read again, three reads in all; a table that changes
// through every read is still read (the last reply, said once until a read is clean again),
// never dropped whole: a machine with connections never reads as one without.
TEST_F(PlatformOnFakeKernel, AnInterruptedDumpIsReadAgainAndTheLastReplyKept) {
  const std::string expected = snapshot(*platform_on(office_machine()));
  ASSERT_FALSE(expected.starts_with("error")) << expected;
  for (int interrupted : {1, 2}) {
    FakeKernel kernel = office_machine();
    kernel.interrupted_link_dumps = interrupted;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(snapshot(*platform_on(kernel)), expected) << interrupted << " interrupted";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << interrupted << " interrupted";
  }

  const std::string warning =
      "[network-watcher] the links changed during each of 3 reads: keeping the last one, which "
      "may be inconsistent\n";
  FakeKernel churning = office_machine();
  churning.interrupted_link_dumps = 1'000'000;
  auto platform = platform_on(churning);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(snapshot(*platform), expected);
  EXPECT_EQ(snapshot(*platform), expected);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), warning) << "said once for two reads";

  churning.interrupted_link_dumps = 0;  // quiet for one read, then churning again
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(snapshot(*platform), expected);
  churning.interrupted_link_dumps = 1'000'000;
  EXPECT_EQ(snapshot(*platform), expected);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), warning) << "said again after a clean read";
}

TEST_F(PlatformOnFakeKernel, WithoutSysfsOnlyNl80211MakesALinkWireless) {
  std::filesystem::remove_all(sysfs / "wlan0");
  std::filesystem::remove_all(sysfs / "wlan1");
  FakeKernel kernel = office_machine();
  kernel.interfaces = {station(4, "wlan0", bytes_of_text("Office"))};
  kernel.scans = {{4, {bss(4, 0x44, bytes_of_text("Office"), true)}}};
  auto platform = platform_on(kernel);
  EXPECT_EQ(summary(*platform),
            "eth0:ethernet:-:- wlan0:wifi:Office:02:11:22:33:44:44 wlan1:ethernet:-:-");
}

// sysfs is asked once per link: its answer stands while the link keeps its index and name; a
// link that was gone, or has a new name, is asked again.
TEST_F(PlatformOnFakeKernel, SysfsIsAskedAgainForARenamedOrReturningLink) {
  FakeKernel kernel = office_machine();
  auto platform = platform_on(kernel);
  EXPECT_EQ(summary(*platform), "eth0:ethernet:-:- wlan0:wifi:-:- wlan1:wifi:-:-");
  std::filesystem::create_directory_symlink("../../phy1", sysfs / "eth0" / "phy80211");
  std::filesystem::create_directories(sysfs / "lan0");
  EXPECT_EQ(summary(*platform), "eth0:ethernet:-:- wlan0:wifi:-:- wlan1:wifi:-:-") << "kept";

  const std::vector<ByteVec> all = kernel.links;
  kernel.links = {all[1], all[2]};
  EXPECT_EQ(summary(*platform), "wlan0:wifi:-:- wlan1:wifi:-:-") << "eth0 gone";
  kernel.links = all;
  EXPECT_EQ(summary(*platform), "eth0:wifi:-:- wlan0:wifi:-:- wlan1:wifi:-:-") << "eth0 back";

  kernel.links[0] = link(2, "lan0", 2);
  EXPECT_EQ(summary(*platform), "lan0:ethernet:-:- wlan0:wifi:-:- wlan1:wifi:-:-") << "renamed";
}

}  // namespace
}  // namespace quillora::testing
