#pragma once
// The network snapshot, its connections and the activity item sent to the backend.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quillora {

struct NetworkConnection {
  std::string interfaceName;
  std::string interfaceKind;  // "wifi", "ethernet", "tunnel", "other"
  bool isDefault = false;
  bool isVpn = false;
  std::optional<std::string> gatewayIp;
  std::optional<std::string> gatewayMac;
  std::vector<std::string> subnets;
  std::optional<std::string> ssid;
  std::optional<std::string> bssid;
};

struct NetworkState {
  bool connected = false;
  std::vector<NetworkConnection> connections;
  bool wifiIdentityDenied = false;
  std::optional<std::string> error;
};

struct NetworkActivityItem {
  bool isDefault = false;  // written as "default"
  std::optional<std::string> gatewayIp;
  std::optional<std::string> gatewayMac;
  std::vector<std::string> subnets;
  std::vector<std::string> ssids;
  std::vector<std::string> bssids;
};

// Compact JSON text, keys in declaration order; absent optionals are null.
std::string serialize_network_connection(const NetworkConnection& connection);
std::string serialize_field_connections(const std::vector<NetworkConnection>& connections);
std::string serialize_network_state(const NetworkState& state);
// The value of get_network_info for a cached state.
std::string network_state_response_body(const NetworkState& state);

// Compact JSON text of an item in declaration order; absent optionals leave their key out.
std::string serialize_network_activity_item(const NetworkActivityItem& item);
// The same item as an in-memory object (keys sorted by byte value).
nlohmann::json network_activity_item_to_value(const NetworkActivityItem& item);

NetworkActivityItem network_activity_item_from_connection(const NetworkConnection& connection);
std::vector<NetworkActivityItem> network_activity_items_from_connections(
    const std::vector<NetworkConnection>& connections);

// Position by position; the lists must be of the same length.
bool connections_equal(const std::vector<NetworkConnection>& a,
                       const std::vector<NetworkConnection>& b);
// connected, wifiIdentityDenied, the connections and error all equal.
bool network_states_equal(const NetworkState& a, const NetworkState& b);

}  // namespace quillora
