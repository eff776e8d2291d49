// The collector and the sensor on the real kernel, each test in a namespace of its own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "integration/sensors/network/counting_platform.hpp"
#include "integration/sensors/network/netns.hpp"
#include "platform/linux/network_platform.hpp"
#include "runtime/channel.hpp"
#include "sensors/network/network_cache.hpp"
#include "sensors/network/network_sensor.hpp"
#include "support/fake_app.hpp"
#include "unit/platform/linux/netlink_builder.hpp"

namespace quillora::testing {
namespace {

using namespace std::chrono_literals;

// Holding the tun device open gives it carrier, as a VPN client would.
class TunReader {
 public:
  // Opens the tun clone device and attaches it to the named interface with TUNSETIFF, as a tun
  // device with no packet-info header. req is zero-filled and strncpy copies at most IFNAMSIZ - 1
  // bytes, so the name always stays terminated. If the ioctl fails, the descriptor is closed and
  // fd_ is set to -1, so ok() reports the failure.
  explicit TunReader(const char* name) : fd_(open("/dev/net/tun", O_RDWR | O_CLOEXEC)) {
    ifreq req{};
    std::strncpy(req.ifr_name, name, IFNAMSIZ - 1);
    req.ifr_flags = IFF_TUN | IFF_NO_PI;
    // When open failed, fd_ is already negative and the ioctl is skipped.
    if (fd_ >= 0 && ioctl(fd_, TUNSETIFF, &req) < 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~TunReader() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  // The descriptor this object owns, or -1. While it is open, tun0 has carrier.
  int fd_;
};

class NetnsTest : public ::testing::Test {
 protected:
  // enter() returns an empty string once the namespace is entered. Any other text is the reason
  // the whole test is skipped.
  void SetUp() override {
    const std::string why = ns.enter();
    if (!why.empty()) GTEST_SKIP() << "skipped: " << why;
  }

  // veth0: main-table default metric 100 and a table-100 default metric 20 that no rule looks
  // up, so the kernel never uses it,
  // IPv4 and IPv6 addresses, an IPv6 default with a lower metric (IPv4 still wins).
  // veth2: default metric 200. veth4: default metric 1 but its peer is down (no carrier).
  // tun0: default metric 300 and no neighbour; a default route without gateway (metric 5).
  void build_layout() {
    // The order matters. Links come first, then addresses, then routes, because a "via" gateway
    // must be reachable through an address already on that device. Neighbour entries are
    // permanent, so gateway MACs resolve without any traffic. veth5 goes down last, which leaves
    // veth4 without carrier even though veth4 itself is up.
    const char* commands[] = {
        "link set lo up",
        "link add veth0 type veth peer name veth1",
        "link add veth2 type veth peer name veth3",
        "link add veth4 type veth peer name veth5",
        "tuntap add dev tun0 mode tun",
        "link set veth0 up",
        "link set veth1 up",
        "link set veth2 up",
        "link set veth3 up",
        "link set veth4 up",
        "link set veth5 up",
        "link set tun0 up",
        "addr add 10.10.0.2/24 dev veth0",
        "addr add 10.10.0.77/16 dev veth0",
        "-6 addr add 2001:db8:10::2/64 dev veth0 nodad",
        "addr add 10.20.0.2/24 dev veth2",
        "addr add 10.40.0.2/24 dev veth4",
        "addr add 10.30.0.2/24 dev tun0",
        "route add default via 10.10.0.1 dev veth0 metric 100",
        "route add default via 10.10.0.9 dev veth0 metric 20 table 100",
        "-6 route add default via fe80::1 dev veth0 metric 10",
        "route add default via 10.20.0.1 dev veth2 metric 200",
        "route add default via 10.40.0.1 dev veth4 metric 1",
        "route add default via 10.30.0.1 dev tun0 metric 300",
        "route add default dev tun0 metric 5",
        "neigh replace 10.10.0.1 lladdr 02:00:00:00:00:01 dev veth0 nud permanent",
        "neigh replace 10.10.0.9 lladdr 02:00:00:00:00:09 dev veth0 nud permanent",
        "-6 neigh replace fe80::1 lladdr 02:00:00:00:00:61 dev veth0 nud permanent",
        "neigh replace 10.20.0.1 lladdr 02:00:00:00:00:02 dev veth2 nud permanent",
        "neigh replace 10.40.0.1 lladdr 02:00:00:00:00:04 dev veth4 nud permanent",
        "link set veth5 down",
    };
    // A fatal assertion here only returns from build_layout. The calling test goes on, but it is
    // already marked failed.
    for (const char* c : commands) ASSERT_TRUE(ns.ip(c)) << "ip " << c;
  }

  NetnsScope ns;
};

// On a collector failure, this records a non-fatal failure and returns an empty string, so the
// caller's comparison also fails and shows the difference.
std::string json_of(NetworkPlatform& platform) {
  auto result = collect_network_state(platform);
  EXPECT_TRUE(result.has_value());
  return result ? serialize_network_state(*result) : std::string();
}

// In both snapshots, veth4 is absent because it has no carrier, and veth0 is the default because
// the table-100 route is never consulted.
TEST_F(NetnsTest, CollectorReadsWhatTheNamespaceHolds) {
  build_layout();
  auto platform = make_network_platform();
  const std::string without_carrier = json_of(*platform);
  EXPECT_EQ(
      without_carrier,
      R"({"connected":true,"connections":[)"
      R"({"interfaceName":"veth0","interfaceKind":"ethernet","isDefault":true,"isVpn":false,"gatewayIp":"10.10.0.1","gatewayMac":"02:00:00:00:00:01","subnets":["10.10.0.0/24","10.10.0.0/16"],"ssid":null,"bssid":null},)"
      R"({"interfaceName":"veth2","interfaceKind":"ethernet","isDefault":false,"isVpn":false,"gatewayIp":"10.20.0.1","gatewayMac":"02:00:00:00:00:02","subnets":["10.20.0.0/24"],"ssid":null,"bssid":null}],)"
      R"("wifiIdentityDenied":false,"error":null})")
      << "tun0 has no reader, so it is down";

  // Attaching a reader gives tun0 carrier, so it now counts as up.
  TunReader reader("tun0");
  ASSERT_TRUE(reader.ok()) << "cannot attach to tun0";
  // Gives the kernel time to bring tun0's operational state up before the next collection.
  std::this_thread::sleep_for(50ms);
  // tun0 joins the list with a null gatewayMac. Its unresolved neighbour becomes the error text,
  // and "connected" stays true.
  EXPECT_EQ(
      json_of(*platform),
      R"({"connected":true,"connections":[)"
      R"({"interfaceName":"veth0","interfaceKind":"ethernet","isDefault":true,"isVpn":false,"gatewayIp":"10.10.0.1","gatewayMac":"02:00:00:00:00:01","subnets":["10.10.0.0/24","10.10.0.0/16"],"ssid":null,"bssid":null},)"
      R"({"interfaceName":"tun0","interfaceKind":"tunnel","isDefault":false,"isVpn":true,"gatewayIp":"10.30.0.1","gatewayMac":null,"subnets":["10.30.0.0/24"],"ssid":null,"bssid":null},)"
      R"({"interfaceName":"veth2","interfaceKind":"ethernet","isDefault":false,"isVpn":false,"gatewayIp":"10.20.0.1","gatewayMac":"02:00:00:00:00:02","subnets":["10.20.0.0/24"],"ssid":null,"bssid":null}],)"
      R"("wifiIdentityDenied":false,"error":"Could not resolve gateway hardware address for 10.30.0.1"})");
}

// No address is added, so the subnet list is empty. fe80::1 wins on metric (1024 against 2000),
// and its MAC comes from the IPv6 neighbour table. The 2001:db8::1 route needs onlink because no
// address covers that gateway.
TEST_F(NetnsTest, IPv6OnlyGatewayTakesItsMacFromTheIPv6Neighbours) {
  for (const char* c :
       {"link add veth0 type veth peer name veth1", "link set veth0 up", "link set veth1 up",
        "-6 route add default via fe80::1 dev veth0 metric 1024",
        "-6 neigh replace fe80::1 lladdr 02:00:00:00:00:61 dev veth0 nud permanent",
        "-6 route add default via 2001:db8::1 dev veth0 metric 2000 onlink"})
    ASSERT_TRUE(ns.ip(c)) << "ip " << c;
  auto platform = make_network_platform();
  EXPECT_EQ(
      json_of(*platform),
      R"({"connected":true,"connections":[{"interfaceName":"veth0","interfaceKind":"ethernet","isDefault":true,"isVpn":false,"gatewayIp":"fe80::1","gatewayMac":"02:00:00:00:00:61","subnets":[],"ssid":null,"bssid":null}],"wifiIdentityDenied":false,"error":null})");
}

// With only loopback up, there is no default route, so the state reports not connected and no
// connections.
TEST_F(NetnsTest, NoDefaultRouteIsOffline) {
  ASSERT_TRUE(ns.ip("link set lo up"));
  auto platform = make_network_platform();
  EXPECT_EQ(json_of(*platform),
            R"({"connected":false,"connections":[],"wifiIdentityDenied":false,"error":null})");
  auto wifi = platform->wifi_connections();
  // The platform may return no value or an empty list. Either is accepted.
  EXPECT_TRUE(!wifi || wifi->empty()) << "no Wi-Fi hardware in a namespace";
}

// What `ip route get` says the machine's traffic to `target` leaves through.
std::string kernel_route_device(const NetnsScope& ns, const std::string& target) {
  // With -n, the query runs inside the test namespace without this process entering it. stderr is
  // discarded, so a failed query gives empty output and an empty result.
  const std::string command = "ip -n " + ns.name() + " route get " + target + " 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  const auto at = out.find(" dev ");
  if (at == std::string::npos) return {};
  return out.substr(at + 5, out.find(' ', at + 5) - at - 5);
}

// The default connection's interface and gateway, and the names of the others.
std::string summary_of(const NetworkState& state) {
  std::string out;
  for (const NetworkConnection& c : state.connections)
    out += (out.empty() ? "" : " ") + c.interfaceName + (c.isDefault ? "*" : "") + "@" +
           c.gatewayIp.value_or("?");
  return out;
}

// Routes come from the tables that some rule looks up, as the kernel's own lookup does.
TEST_F(NetnsTest, RoutesOfTheTablesThePolicyConsults) {
  // One scenario: the extra ip commands applied on top of base, the expected summary, and a
  // destination to check against the kernel's own lookup. A null probe skips that check.
  struct Case {
    const char* name;
    std::vector<std::string> commands;
    std::string expected;  // see summary_of
    const char* probe;     // a destination `ip route get` must send through the default
  };
  // The layout shared by every case. veth0 holds the main-table default at metric 100, and veth2
  // has an address but no default route.
  const std::vector<std::string> base = {
      "link set lo up",
      "link add veth0 type veth peer name veth1",
      "link add veth2 type veth peer name veth3",
      "link set veth0 up",
      "link set veth1 up",
      "link set veth2 up",
      "link set veth3 up",
      "addr add 10.10.0.2/24 dev veth0",
      "addr add 10.20.0.2/24 dev veth2",
      "route add default via 10.10.0.1 dev veth0 metric 100",
  };
  // The second case sends unmarked traffic to table 51820, and its suppress_prefixlength 0 rule
  // makes the main table's default route ignored. The third case uses a table id above 255, which
  // the one-byte rtm_table field cannot hold, so the id travels as a netlink attribute. The fourth
  // case has a source-specific IPv6 default that is not a default for all traffic.
  const Case cases[] = {
      {"a table no rule looks up is left out",
       {"route add default via 10.20.0.1 dev veth2 metric 20 table 100"},
       "veth0*@10.10.0.1",
       "192.0.2.1"},
      {"a full-tunnel VPN's own table, reached by its rules",
       {"tuntap add dev tun0 mode tun", "link set tun0 up", "addr add 10.30.0.2/24 dev tun0",
        "route add default via 10.30.0.1 dev tun0 table 51820",
        "rule add not fwmark 0xca6c table 51820", "rule add table main suppress_prefixlength 0"},
       "tun0*@10.30.0.1 veth0@10.10.0.1",
       "192.0.2.1"},
      {"a table that a rule names by number above 255",
       {"route add default via 10.20.0.1 dev veth2 metric 20 table 1000",
        "rule add from all lookup 1000 pref 100"},
       "veth2*@10.20.0.1 veth0@10.10.0.1",
       "192.0.2.1"},
      {"an IPv6 default from a source prefix serves only that source",
       {"-6 route add default from 2001:db8:1::/64 via fe80::1 dev veth2 metric 1",
        "-6 neigh replace fe80::1 lladdr 02:00:00:00:00:61 dev veth2 nud permanent"},
       "veth0*@10.10.0.1",
       nullptr},
  };
  // Each case gets a fresh namespace of its own, apart from the fixture's ns, and replays base
  // inside it.
  for (const Case& c : cases) {
    NetnsScope scope;
    const std::string why = scope.enter();
    ASSERT_TRUE(why.empty()) << why;
    for (const auto& command : base) ASSERT_TRUE(scope.ip(command)) << c.name << ": ip " << command;
    // Declared after scope, so the tun reader is closed before the namespace is left.
    std::optional<TunReader> tun;
    for (const auto& command : c.commands) {
      ASSERT_TRUE(scope.ip(command)) << c.name << ": ip " << command;
      // The reader attaches right after tun0 is created, so tun0 has carrier by the time the
      // collector runs.
      if (command.rfind("tuntap add", 0) == 0) tun.emplace("tun0");
    }
    auto platform = make_network_platform();
    auto state = collect_network_state(*platform);
    ASSERT_TRUE(state.has_value()) << c.name;
    EXPECT_EQ(summary_of(*state), c.expected) << c.name;
    if (c.probe) {
      const std::string default_interface = c.expected.substr(0, c.expected.find('*'));
      EXPECT_EQ(kernel_route_device(scope, c.probe), default_interface)
          << c.name << ": the kernel's own lookup disagrees";
    }
  }
}

// Links of no interest come and go all the time (containers, VPN clients, bridges), so link
// and route dumps are often interrupted: a snapshot taken meanwhile still sees the connection
// that stays, and never says "not connected".
TEST_F(NetnsTest, ChurnOfOtherLinksNeverReadsAsNotConnected) {
  // The 200 idle bridges make the link and route dumps long, which makes a concurrent change more
  // likely to interrupt them. kChurners threads change links while kSnapshots collections are
  // taken.
  constexpr int kQuietLinks = 200, kChurners = 4, kSnapshots = 200;
  // Writes one ip command per line to a file named after the namespace and the tag, and returns
  // its path. The stream is closed, and so flushed, when the lambda returns.
  const auto batch = [&](const std::string& tag, const std::vector<std::string>& lines) {
    const std::string path = "/tmp/" + ns.name() + "-" + tag + ".batch";
    std::ofstream out(path);
    for (const auto& l : lines) out << l << "\n";
    return path;
  };
  std::vector<std::string> layout = {
      "link set lo up",
      "link add veth0 type veth peer name veth1",
      "link set veth0 up",
      "link set veth1 up",
      "addr add 10.10.0.2/24 dev veth0",
      "route add default via 10.10.0.1 dev veth0 metric 100",
      "neigh replace 10.10.0.1 lladdr 02:00:00:00:00:01 dev veth0 nud permanent",
  };
  for (int i = 0; i < kQuietLinks; ++i)
    layout.push_back("link add q" + std::to_string(i) + " type bridge");
  const std::string layout_file = batch("layout", layout);
  // All commands are applied by one ip process instead of 200-odd separate runs. The file is
  // removed afterwards.
  ASSERT_TRUE(ns.ip_batch(layout_file));
  std::remove(layout_file.c_str());

  auto platform = make_network_platform();
  // Every snapshot taken during the churn must equal this baseline byte for byte.
  const std::string quiet = json_of(*platform);
  ASSERT_NE(quiet.find(R"("connected":true)"), std::string::npos) << quiet;

  // Each churner adds, raises and removes links of its own, over and over, until told to stop.
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::vector<std::string> files;
  std::vector<std::thread> churners;
  for (int k = 0; k < kChurners; ++k) {
    std::vector<std::string> lines;
    for (int i = 0; i < 4; ++i) {
      // Names carry the churner's index, so no two threads touch the same link. Each round adds,
      // raises and deletes every link, leaving nothing behind.
      const std::string name = "c" + std::to_string(k) + "x" + std::to_string(i);
      lines.insert(lines.end(), {"link add " + name + " type bridge", "link set " + name + " up",
                                 "link del " + name});
    }
    files.push_back(batch("churn" + std::to_string(k), lines));
    churners.emplace_back(
        [&, command = "ip -n " + ns.name() + " -force -batch " + files.back() + " 2>/dev/null"] {
          while (!stop.load()) {
            (void)std::system(command.c_str());
            rounds.fetch_add(1);
          }
        });
  }
  int differing = 0;
  std::string first_bad;
  for (int i = 0; i < kSnapshots; ++i) {
    const std::string now = json_of(*platform);
    // Counts the snapshots that differ and keeps the first one for the failure message.
    if (now != quiet && ++differing == 1) first_bad = now;
  }
  // The threads are joined before their batch files are removed, so no running round loses its
  // file.
  stop.store(true);
  for (auto& t : churners) t.join();
  for (const auto& f : files) std::remove(f.c_str());
  EXPECT_GT(rounds.load(), 0) << "nothing churned";
  EXPECT_EQ(differing, 0) << "of " << kSnapshots << " snapshots taken during " << rounds.load()
                          << " rounds of churn; the first: " << first_bad;
}

// Subscriptions come and go on several threads while a link flaps, and one callback ends its
// own subscription from inside the call (on the listener's thread): nothing waits for itself,
// a removed callback is not called again, and one that stays keeps hearing the changes.
TEST_F(NetnsTest, SubscriptionsComeAndGoWhileALinkFlaps) {
  build_layout();
  // Default options: real kernel sockets with no hooks.
  auto platform = make_linux_network_platform({});
  std::mutex mutex;
  // Holds the subscription that the first callback takes out under the mutex and destroys.
  std::unique_ptr<NetworkSubscription> self_ending;
  std::atomic<int> self_ending_calls{0}, staying_calls{0}, churn_calls{0};
  {
    // The lock is held while subscribing and storing. An early callback therefore blocks on the
    // mutex until self_ending is set, instead of moving out an empty pointer.
    std::lock_guard lock(mutex);
    auto sub = platform->subscribe(NetworkChangeKind::Interfaces, AddressFamily::V4, [&] {
      ++self_ending_calls;
      std::unique_ptr<NetworkSubscription> mine;
      {
        std::lock_guard inner(mutex);
        mine = std::move(self_ending);
      }
      // Destroying the subscription on the listener's own thread must not wait on that thread.
      mine.reset();  // leaves the listener from inside its own call
    });
    ASSERT_TRUE(sub.has_value());
    self_ending = std::move(*sub);
  }
  auto staying = platform->subscribe(NetworkChangeKind::Interfaces, AddressFamily::V4,
                                     [&] { ++staying_calls; });
  ASSERT_TRUE(staying.has_value());

  std::atomic<bool> stop{false};
  // Toggles veth3, the peer of veth2, starting with down, so interface changes keep arriving.
  std::thread flapper([&] {
    for (int i = 0; !stop.load(); ++i)
      (void)ns.ip(i % 2 ? "link set veth3 up" : "link set veth3 down");
  });
  std::vector<std::thread> churn;
  for (int t = 0; t < 4; ++t)
    churn.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        const auto kind = (i + t) % 2 ? NetworkChangeKind::Routes : NetworkChangeKind::Interfaces;
        auto sub = platform->subscribe(kind, i % 3 ? AddressFamily::V4 : AddressFamily::V6,
                                       [&] { ++churn_calls; });
        ASSERT_TRUE(sub.has_value());
        // Holds each subscription for 0 to 4 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 5));
      }
    });
  for (auto& thread : churn) thread.join();
  // Waits up to 10 s for the self-ending callback to run and for the staying one to run at least
  // twice.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while ((self_ending_calls.load() == 0 || staying_calls.load() < 2) &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(10ms);
  stop = true;
  flapper.join();
  // Exactly one call shows that the callback that removed itself was never called again.
  EXPECT_EQ(self_ending_calls.load(), 1);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(self_ending, nullptr);
  }
  // The one that stays still hears a change made after the churn.
  const int before = staying_calls.load();
  ASSERT_TRUE(ns.ip("link set veth3 up"));
  ASSERT_TRUE(ns.ip("link set veth3 down"));
  // Uses a second 10 s window that starts where the first one ended.
  while (staying_calls.load() == before && std::chrono::steady_clock::now() < give_up + 10s)
    std::this_thread::sleep_for(10ms);
  EXPECT_GT(staying_calls.load(), before);
  EXPECT_EQ(self_ending_calls.load(), 1);
}

// A channel to the kernel that refuses to list the routing rules.
class RulesRefused : public netlink::Channel {
 public:
  // Takes ownership of the real kernel channel and forwards every call to it except rule dumps.
  explicit RulesRefused(std::unique_ptr<netlink::Channel> real) : real_(std::move(real)) {}
  // The header is copied out with memcpy, which avoids reading the byte buffer through a
  // misaligned struct. Only RTM_GETRULE is intercepted. It is never sent to the kernel. Instead, a
  // NLMSG_ERROR carrying -EACCES is queued. It echoes the request header and is addressed with the
  // request's sequence and this channel's port, so the reader matches it to the request.
  std::expected<void, int> send(netlink::Bytes request) override {
    nlmsghdr header;
    std::memcpy(&header, request.data(), sizeof header);
    if (header.nlmsg_type != RTM_GETRULE) return real_->send(request);
    nlmsgerr error{};
    error.error = -EACCES;
    error.msg = header;
    refusal_ = addressed(message(NLMSG_ERROR, bytes_of(error), Attrs{}, 0), header.nlmsg_seq,
                         real_->port());
    return {};
  }
  std::uint32_t port() const override { return real_->port(); }
  // Hands out the queued refusal once. std::exchange empties it, so later calls read from the real
  // channel again.
  std::expected<std::vector<std::uint8_t>, int> receive() override {
    if (refusal_.empty()) return real_->receive();
    return std::exchange(refusal_, {});
  }

 private:
  std::unique_ptr<netlink::Channel> real_;
  std::vector<std::uint8_t> refusal_;
};

// With readable rules, "lookup 100 pref 100" puts table 100's veth2 route (metric 20) ahead of
// main. With rules refused, only main's veth0 route remains. Two collections must log each
// family's warning only once.
TEST_F(NetnsTest, UnreadableRulesFallBackToTheMainTableAndSaySoOnce) {
  for (const char* c :
       {"link add veth0 type veth peer name veth1", "link add veth2 type veth peer name veth3",
        "link set veth0 up", "link set veth1 up", "link set veth2 up", "link set veth3 up",
        "addr add 10.10.0.2/24 dev veth0", "addr add 10.20.0.2/24 dev veth2",
        "route add default via 10.10.0.1 dev veth0 metric 100",
        "route add default via 10.20.0.1 dev veth2 metric 20 table 100",
        "rule add lookup 100 pref 100"})
    ASSERT_TRUE(ns.ip(c)) << "ip " << c;
  auto readable = make_network_platform();
  EXPECT_EQ(summary_of(*collect_network_state(*readable)), "veth2*@10.20.0.1 veth0@10.10.0.1");

  LinuxNetworkOptions options;
  // Wraps every channel the platform opens, whatever its protocol. Open errors pass through
  // unchanged.
  options.open_channel = [](int protocol) -> std::expected<std::unique_ptr<netlink::Channel>, int> {
    auto real = netlink::open_kernel_channel(protocol);
    if (!real) return std::unexpected(real.error());
    return std::make_unique<RulesRefused>(std::move(*real));
  };
  auto refused = make_linux_network_platform(options);
  ::testing::internal::CaptureStderr();
  const auto first = collect_network_state(*refused);
  const auto second = collect_network_state(*refused);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(summary_of(*first), "veth0*@10.10.0.1");
  EXPECT_EQ(summary_of(*second), "veth0*@10.10.0.1");
  EXPECT_EQ(err,
            "[network-watcher] IPv4 routing rules unreadable (netlink request refused: Permission "
            "denied): reading routes of the main table only\n"
            "[network-watcher] IPv6 routing rules unreadable (netlink request refused: Permission "
            "denied): reading routes of the main table only\n");
}

// The sensor with the real platform, its listener and notifications.
class NetnsSensorTest : public NetnsTest {
 protected:
  // If the base SetUp skipped the test, the layout is not built. The cache and the payload sender
  // are registered in the app, and the receiving end is kept for counting payloads.
  void SetUp() override {
    NetnsTest::SetUp();
    if (IsSkipped()) return;
    build_layout();
    app.handle.manage(std::make_shared<NetworkCache>());
    auto [tx, rx] = rt::unbounded_channel<SensorPayload>();
    app.handle.manage(std::make_shared<SensorPayloadSender>(SensorPayloadSender{tx}));
    payloads.emplace(std::move(rx));
  }
  // Ends the sensor, with its listener and timers, while the app and platform are still alive.
  void TearDown() override { sensor.reset(); }

  // Starts the sensor and waits out the kernel's own late changes of the fresh layout (IPv6
  // link-local addresses and their routes), so a test sees only what it does itself.
  void start(std::chrono::milliseconds quiet, std::chrono::milliseconds poll) {
    // Timings are quiet time, verify poll and a third value of 10 ms.
    sensor = std::make_unique<NetworkSensor>(platform, NetworkSensorTimings{quiet, poll, 10ms});
    ::testing::internal::CaptureStderr();
    auto started = sensor->start(app.handle);
    // Keeps what start() wrote, for tests that check the registration messages.
    last_stderr = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started.has_value()) << started.error();
    if (poll < 10s) return;  // the poll keeps refreshing: nothing to wait for
    // Waits until the collection count has stayed unchanged for quiet + 2 s, with a cap of 10 s
    // overall. For example, quiet 300 ms needs 2.3 s without a collection.
    const auto settle_for =
        quiet + 2s;  // IPv6 duplicate detection ends about a second after link-up
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    int seen = platform->collections();
    auto quiet_since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - quiet_since < settle_for &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(20ms);
      if (platform->collections() != seen) {
        seen = platform->collections();
        quiet_since = std::chrono::steady_clock::now();
      }
    }
    // Later counts are taken relative to what the layout's settling produced.
    base_updates = updates();
    drain_payloads();
  }
  // The number of "network-updated" events the fake shell has received so far.
  std::size_t updates() const { return app.shell->events("network-updated").size(); }
  // Empties the payload channel without blocking and returns how many payloads there were.
  std::size_t drain_payloads() {
    std::size_t n = 0;
    while (payloads->try_recv()) ++n;
    return n;
  }
  bool write_batch(const std::string& path, const std::vector<std::string>& lines) {
    std::ofstream out(path);
    for (const auto& l : lines) out << l << "\n";
    return static_cast<bool>(out);
  }

  FakeApp app;
  std::optional<rt::UnboundedReceiver<SensorPayload>> payloads;
  std::shared_ptr<CountingPlatform> platform =
      std::make_shared<CountingPlatform>(make_network_platform());
  std::unique_ptr<NetworkSensor> sensor;
  std::string last_stderr;
  // Stays at 1 until start() runs its settle loop and sets it.
  std::size_t base_updates = 1;
};

// Metric 7 beats veth0's 100, so veth2 becomes the default. The update must come no sooner than
// the 300 ms quiet time. The 700 ms sleep then shows no second collection.
TEST_F(NetnsSensorTest, RouteChangeGivesOneRefreshAfterTheQuietTime) {
  start(300ms, 60s);
  // Both registration lines must appear among start()'s output.
  EXPECT_NE(last_stderr.find("NotifyRouteChange2 registered for family ADDRESS_FAMILY(2)"),
            std::string::npos);
  EXPECT_NE(last_stderr.find("NotifyIpInterfaceChange registered for family ADDRESS_FAMILY(23)"),
            std::string::npos);
  const int before = platform->collections();
  const auto changed = std::chrono::steady_clock::now();
  ASSERT_TRUE(ns.ip("route add default via 10.20.0.1 dev veth2 metric 7"));
  ASSERT_TRUE(app.shell->wait_for_events("network-updated", base_updates + 1, 5s));
  EXPECT_GE(std::chrono::steady_clock::now() - changed, 300ms);
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(platform->collections(), before + 1);
  EXPECT_EQ(updates(), base_updates + 1);
  EXPECT_EQ(drain_payloads(), 1u);
  EXPECT_NE(
      app.shell->events("network-updated")
          .back()
          .payload.find(R"({"interfaceName":"veth2","interfaceKind":"ethernet","isDefault":true)"),
      std::string::npos);
}

// Each route is added and then deleted, so the batch makes 50 changes and leaves the table as it
// was.
TEST_F(NetnsSensorTest, FiftyChangesWithin200msGiveOneRefresh) {
  start(300ms, 60s);
  std::vector<std::string> lines;
  for (int i = 0; i < 25; ++i) {
    lines.push_back("route add 10.99." + std::to_string(i) + ".0/24 via 10.10.0.1 dev veth0");
    lines.push_back("route del 10.99." + std::to_string(i) + ".0/24 via 10.10.0.1 dev veth0");
  }
  const std::string path = "/tmp/" + ns.name() + ".batch";
  ASSERT_TRUE(write_batch(path, lines));
  // The case needs the fifty changes inside 200 ms; a loaded machine may stretch one run of the
  // batch past that, and the batch ends the table as it began, so a slow run is run again.
  bool fast = false;
  for (int attempt = 0; attempt < 5 && !fast; ++attempt) {
    const int before = platform->collections();
    const int notified = platform->notifications();
    const std::size_t updates_before = updates();
    drain_payloads();  // whatever a slow run before this one caused
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(ns.ip_batch(path));
    fast = std::chrono::steady_clock::now() - t0 < 200ms;
    // The refresh comes once the changes have been quiet for 300 ms, however late that is.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (platform->collections() == before && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(1s);  // room for a second, wrong refresh
    if (!fast) continue;
    // At least one notification per change, yet only one collection. Because the state is
    // unchanged, there is no update event and no payload.
    EXPECT_GE(platform->notifications() - notified, 50);
    EXPECT_EQ(platform->collections(), before + 1);
    EXPECT_EQ(updates(), updates_before) << "the snapshot ends as it began";
    EXPECT_EQ(drain_payloads(), 0u);
  }
  std::remove(path.c_str());
  EXPECT_TRUE(fast) << "no run of the batch took under 200 ms";
}

// First settles with a 60 s poll, then restarts with a 200 ms poll. 1200 ms allows about six
// polls, and at least four are required. None of them may emit anything, because nothing changed.
TEST_F(NetnsSensorTest, NothingChangesNothingIsEmitted) {
  start(50ms, 60s);  // settles the layout
  ASSERT_TRUE(sensor->stop().has_value());
  sensor = std::make_unique<NetworkSensor>(platform, NetworkSensorTimings{50ms, 200ms, 10ms});
  ASSERT_TRUE(sensor->start(app.handle).has_value());
  const int before = platform->collections();
  std::this_thread::sleep_for(1200ms);
  EXPECT_GE(platform->collections() - before, 4) << "the verify poll refreshes";
  EXPECT_EQ(updates(), base_updates);
  EXPECT_EQ(drain_payloads(), 0u);
}

TEST_F(NetnsSensorTest, StopThenStartWorks) {
  start(100ms, 60s);
  ASSERT_TRUE(sensor->stop().has_value());
  const int before = platform->collections();
  ASSERT_TRUE(ns.ip("route add default via 10.20.0.1 dev veth2 metric 7"));
  std::this_thread::sleep_for(400ms);
  // A stopped sensor must not collect even though the route changed.
  EXPECT_EQ(platform->collections(), before) << "a stopped sensor refreshed";
  ASSERT_TRUE(sensor->start(app.handle).has_value());
  // The change is visible as soon as start() returns, so start refreshes before it returns.
  EXPECT_EQ(updates(), base_updates + 1) << "the first refresh of the new run sees the change";
  ASSERT_TRUE(ns.ip("route del default via 10.20.0.1 dev veth2 metric 7"));
  ASSERT_TRUE(app.shell->wait_for_events("network-updated", base_updates + 2, 5s));
}

// veth2's peer losing carrier must be reported as an interface change, and veth2 then drops out of
// the payload.
TEST_F(NetnsSensorTest, LinkGoingDownIsAnInterfaceChange) {
  start(100ms, 60s);
  ASSERT_TRUE(ns.ip("link set veth3 down"));
  ASSERT_TRUE(app.shell->wait_for_events("network-updated", base_updates + 1, 5s));
  EXPECT_EQ(app.shell->events("network-updated").back().payload.find("veth2"), std::string::npos);
}

// Setting an alias is one link message, and it must count as exactly one notification.
TEST_F(NetnsSensorTest, OneLinkEventIsOneTick) {
  start(100ms, 60s);
  const int before = platform->notifications();
  ASSERT_TRUE(ns.ip("link set dev veth0 alias office-uplink"));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(platform->notifications() - before, 1);
}

// The first multicast socket opened (IPv4 routes) reads /dev/null in place of the kernel.
LinuxNetworkOptions first_socket_broken(std::atomic<int>& opened, netlink::ReopenBackoff backoff) {
  // opened counts every subscription socket, including reopens. Only the first one opened has
  // /dev/null duplicated over it, so it reads end-of-file instead of kernel messages. opened is
  // captured by reference.
  LinuxNetworkOptions options;
  options.reopen = backoff;
  options.on_subscription_socket = [&opened](int fd) {
    // Post-increment: only the call that sees 0 goes on to break its socket.
    if (opened++ != 0) return;
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    dup2(null, fd);
    close(null);
  };
  return options;
}

TEST_F(NetnsSensorTest, FailedSocketIsReportedReopenedAndRefreshedOnce) {
  // Stands in for start()'s settle loop, which this test does not use.
  std::this_thread::sleep_for(2500ms);  // the kernel's own late changes of the fresh layout
  std::atomic<int> opened{0};
  platform = std::make_shared<CountingPlatform>(
      make_linux_network_platform(first_socket_broken(opened, {200ms, 800ms})));
  sensor = std::make_unique<NetworkSensor>(platform, NetworkSensorTimings{100ms, 60s, 10ms});
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(sensor->start(app.handle).has_value());
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  while (opened.load() < 5 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(600ms);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Five opens: four subscriptions plus the one reopen. Two collections: the first refresh and one
  // after the reopen.
  EXPECT_EQ(opened.load(), 5) << "four subscriptions and one reopen";
  EXPECT_NE(err.find("[network-watcher] netlink listener: route changes (IPv4) failed: "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("; reopening in 200 ms\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[network-watcher] netlink listener: route changes (IPv4) reopened\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(platform->collections(), 2) << "the first refresh, then one after the reopen";

  // The reopened socket is the one that hears IPv4 route changes now.
  const std::size_t seen = updates();
  ASSERT_TRUE(ns.ip("route add default via 10.20.0.1 dev veth2 metric 7"));
  EXPECT_TRUE(app.shell->wait_for_events("network-updated", seen + 1, 5s));
}

// The 60 s backoff keeps a reopen pending. stop() must cut that wait short, return within 1 s, and
// leave opened at 4.
TEST_F(NetnsSensorTest, StopIsPromptWhileASocketWaitsToReopen) {
  std::atomic<int> opened{0};
  platform = std::make_shared<CountingPlatform>(
      make_linux_network_platform(first_socket_broken(opened, {60s, 60s})));
  sensor = std::make_unique<NetworkSensor>(platform, NetworkSensorTimings{100ms, 60s, 10ms});
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(sensor->start(app.handle).has_value());
  std::this_thread::sleep_for(200ms);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(sensor->stop().has_value());
  const auto took = std::chrono::steady_clock::now() - t0;
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("reopening in 60000 ms"), std::string::npos) << err;
  EXPECT_LT(took, 1s);
  EXPECT_EQ(opened.load(), 4) << "no reopen before its time";
}

}  // namespace
}  // namespace quillora::testing
