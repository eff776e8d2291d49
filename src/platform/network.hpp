#pragma once
// The kernel's network tables as plain rows, and subscriptions to their changes. The network
// collector and sensor run on this interface, so tests hand in a fake.

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillora {

enum class AddressFamily : std::uint8_t { V4, V6 };

// An IPv4 address uses the first four bytes; network byte order.
struct IpAddress {
  AddressFamily family = AddressFamily::V4;
  std::array<std::uint8_t, 16> bytes{};

  static IpAddress v4(std::array<std::uint8_t, 4> b) {
    IpAddress a;
    std::copy(b.begin(), b.end(), a.bytes.begin());
    return a;
  }
  static IpAddress v6(std::array<std::uint8_t, 16> b) { return {AddressFamily::V6, b}; }
  std::size_t size() const { return family == AddressFamily::V4 ? 4 : 16; }
  bool is_zero() const;
  bool operator==(const IpAddress&) const = default;
};

// One unicast route that the kernel can select for the machine's traffic: of a table that the
// routing policy looks up. A multipath route gives one row per next hop.
struct RouteRow {
  AddressFamily family = AddressFamily::V4;  // the family of the table that was read
  std::uint8_t destination_prefix = 0;
  std::uint32_t interface_index = 0;
  std::uint32_t metric = 0;
  std::optional<IpAddress> next_hop;
  std::uint32_t table = 254;  // the routing table it belongs to (main unless a rule adds one)
};

struct LinkRow {
  std::uint32_t index = 0;
  std::string name;
  std::uint32_t iana_type = 1;  // IANA ifType
  bool up = false;
};

struct Ipv4AddressRow {
  std::uint32_t interface_index = 0;
  std::array<std::uint8_t, 4> address{};
  std::uint8_t prefix_length = 0;
};

struct NeighborRow {
  std::uint32_t interface_index = 0;
  IpAddress address;
  std::vector<std::uint8_t> link_layer_address;  // any length as the kernel holds it
};

// The current association of one connected station interface.
struct WifiRow {
  std::string interface_key;       // the interface name; joins the link of that name
  std::vector<std::uint8_t> ssid;  // raw bytes as the access point sent them
  std::array<std::uint8_t, 6> bssid{};
};

// Live while it exists: dropping it cancels, and no callback of it runs once the drop returned.
class NetworkSubscription {
 public:
  virtual ~NetworkSubscription() = default;
};

// Called on the platform's listener thread; must not block and must not throw.
using NetworkChangeCallback = std::function<void()>;

enum class NetworkChangeKind : std::uint8_t { Routes, Interfaces };

// An open connection to the Wi-Fi service through which its events can be registered.
class WifiEventClient {
 public:
  virtual ~WifiEventClient() = default;
  // The error is an operating-system error code.
  virtual std::expected<std::unique_ptr<NetworkSubscription>, int> register_events(
      NetworkChangeCallback callback) = 0;
};

class NetworkPlatform {
 public:
  virtual ~NetworkPlatform() = default;

  // Each read returns the rows in the kernel's order, or an error text when the table could
  // not be read. They may be called from any thread.
  virtual std::expected<std::vector<RouteRow>, std::string> routes(AddressFamily family) = 0;
  virtual std::expected<std::vector<LinkRow>, std::string> links() = 0;
  virtual std::expected<std::vector<Ipv4AddressRow>, std::string> ipv4_addresses() = 0;
  virtual std::expected<std::vector<NeighborRow>, std::string> neighbors(AddressFamily family) = 0;
  virtual std::expected<std::vector<WifiRow>, std::string> wifi_connections() = 0;

  // Change subscriptions; the error is an operating-system error code.
  virtual std::expected<std::unique_ptr<NetworkSubscription>, int> subscribe(
      NetworkChangeKind kind, AddressFamily family, NetworkChangeCallback callback) = 0;
  virtual std::expected<std::unique_ptr<WifiEventClient>, int> open_wifi_client() = 0;
};

// The backend of this operating system.
std::shared_ptr<NetworkPlatform> make_network_platform();

inline bool IpAddress::is_zero() const {
  for (std::size_t i = 0; i < size(); ++i)
    if (bytes[i] != 0) return false;
  return true;
}

}  // namespace quillora
