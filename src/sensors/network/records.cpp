/*
 * Turns network snapshots into JSON text and activity items, and compares snapshots. The state and
 * connection texts are built by hand in a fixed key order and write absent optionals as null.
 * Activity items instead leave absent gateway keys out, both as text and as an nlohmann object.
 * Items are derived from connections by turning the single SSID and BSSID into lists. The equality
 * functions compare every field so a refresh can tell whether anything changed.
 */
#include "sensors/network/records.hpp"

#include <string_view>

#include "common/json_text.hpp"

namespace quillora {
namespace {

// An absent value is written as null. A present one goes through json_string.
void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    out += json_string(*text);
  } else {
    out += "null";
  }
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

// For example, {"a","b"} gives ["a","b"], and an empty list gives [].
void append_string_list(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    out += json_string(texts[i]);
  }
  out += ']';
}

// This gives a list of zero or one text, so a connection without an SSID gives "ssids":[].
std::vector<std::string> one_or_none(const std::optional<std::string>& text) {
  if (!text) return {};
  return {*text};
}

}  // namespace

// A connection without a gateway writes "gatewayIp":null,"gatewayMac":null, so every key is always
// present.
std::string serialize_network_connection(const NetworkConnection& c) {
  std::string out = "{\"interfaceName\":";
  out += json_string(c.interfaceName);
  out += ",\"interfaceKind\":";
  out += json_string(c.interfaceKind);
  out += ",\"isDefault\":";
  append_bool(out, c.isDefault);
  out += ",\"isVpn\":";
  append_bool(out, c.isVpn);
  out += ",\"gatewayIp\":";
  append_optional(out, c.gatewayIp);
  out += ",\"gatewayMac\":";
  append_optional(out, c.gatewayMac);
  out += ",\"subnets\":";
  append_string_list(out, c.subnets);
  out += ",\"ssid\":";
  append_optional(out, c.ssid);
  out += ",\"bssid\":";
  append_optional(out, c.bssid);
  out += '}';
  return out;
}

std::string serialize_field_connections(const std::vector<NetworkConnection>& connections) {
  std::string out = "[";
  for (std::size_t i = 0; i < connections.size(); ++i) {
    if (i > 0) out += ',';
    out += serialize_network_connection(connections[i]);
  }
  out += ']';
  return out;
}

// For example: {"connected":true,"connections":[...],"wifiIdentityDenied":false,"error":null}.
std::string serialize_network_state(const NetworkState& state) {
  std::string out = "{\"connected\":";
  append_bool(out, state.connected);
  out += ",\"connections\":";
  out += serialize_field_connections(state.connections);
  out += ",\"wifiIdentityDenied\":";
  append_bool(out, state.wifiIdentityDenied);
  out += ",\"error\":";
  append_optional(out, state.error);
  out += '}';
  return out;
}

std::string network_state_response_body(const NetworkState& state) {
  return serialize_network_state(state);
}

// A missing gateway leaves its key out, as in
// {"default":false,"subnets":[],"ssids":[],"bssids":[]}.
std::string serialize_network_activity_item(const NetworkActivityItem& item) {
  std::string out = "{\"default\":";
  append_bool(out, item.isDefault);
  if (item.gatewayIp) {
    out += ",\"gatewayIp\":";
    out += json_string(*item.gatewayIp);
  }
  if (item.gatewayMac) {
    out += ",\"gatewayMac\":";
    out += json_string(*item.gatewayMac);
  }
  out += ",\"subnets\":";
  append_string_list(out, item.subnets);
  out += ",\"ssids\":";
  append_string_list(out, item.ssids);
  out += ",\"bssids\":";
  append_string_list(out, item.bssids);
  out += '}';
  return out;
}

// The object holds the same keys and values as the text form, but its key order is sorted rather
// than declared.
nlohmann::json network_activity_item_to_value(const NetworkActivityItem& item) {
  nlohmann::json value = nlohmann::json::object();
  value["default"] = item.isDefault;
  if (item.gatewayIp) value["gatewayIp"] = *item.gatewayIp;
  if (item.gatewayMac) value["gatewayMac"] = *item.gatewayMac;
  value["subnets"] = item.subnets;
  value["ssids"] = item.ssids;
  value["bssids"] = item.bssids;
  return value;
}

// interfaceName, interfaceKind and isVpn are not carried into the item.
NetworkActivityItem network_activity_item_from_connection(const NetworkConnection& c) {
  return NetworkActivityItem{
      .isDefault = c.isDefault,
      .gatewayIp = c.gatewayIp,
      .gatewayMac = c.gatewayMac,
      .subnets = c.subnets,
      .ssids = one_or_none(c.ssid),
      .bssids = one_or_none(c.bssid),
  };
}

std::vector<NetworkActivityItem> network_activity_items_from_connections(
    const std::vector<NetworkConnection>& connections) {
  std::vector<NetworkActivityItem> items;
  // One item per connection, in the same order.
  items.reserve(connections.size());
  for (const auto& c : connections) items.push_back(network_activity_item_from_connection(c));
  return items;
}

namespace {
// Compares all nine fields. Optionals are equal when both are absent or both hold equal text.
bool connection_equal(const NetworkConnection& a, const NetworkConnection& b) {
  return a.isDefault == b.isDefault && a.isVpn == b.isVpn && a.interfaceName == b.interfaceName &&
         a.interfaceKind == b.interfaceKind && a.gatewayIp == b.gatewayIp &&
         a.gatewayMac == b.gatewayMac && a.subnets == b.subnets && a.ssid == b.ssid &&
         a.bssid == b.bssid;
}
}  // namespace

bool connections_equal(const std::vector<NetworkConnection>& a,
                       const std::vector<NetworkConnection>& b) {
  // Lists of different lengths are simply unequal rather than read past their end.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!connection_equal(a[i], b[i])) return false;
  return true;
}

bool network_states_equal(const NetworkState& a, const NetworkState& b) {
  // The connections are compared by position, so the same connections in another order count as a
  // change.
  return a.connected == b.connected && a.wifiIdentityDenied == b.wifiIdentityDenied &&
         connections_equal(a.connections, b.connections) && a.error == b.error;
}

}  // namespace quillora
