#pragma once
// The network snapshot, its connections and the activity item sent to the backend.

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

}  // namespace quillora
