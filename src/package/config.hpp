#pragma once
// The packaged configuration: the program's identity and the settings the window shell reads,
// compiled into the executable. There is no configuration file.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// Identity values. Other areas keep constants of their own; each must equal one of these
// (check with static_assert against the constexpr forms below).
inline constexpr std::string_view kProductName = "quillora Vumo";
inline constexpr std::string_view kVersion = "0.1.3";
inline constexpr std::string_view kIdentifier = "com.quillora.client";
inline constexpr std::string_view kDeepLinkScheme = "quillora-desktop";
inline constexpr std::string_view kPackagedUserAgent = "quillora-sensors-client/0.1.3";
inline constexpr std::string_view kDevServerUrl = "http://localhost:4300";
inline constexpr std::string_view kFrontendDist = "../dist/quillora-vumo/browser";

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string_view pre;    // pre-release part, empty when none
  std::string_view build;  // build metadata, empty when none
  friend constexpr bool operator==(const SemVer&, const SemVer&) = default;
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; nullopt for anything else (leading zeros included).
// constexpr, so identity checks can run at compile time.
constexpr std::optional<SemVer> parse_semver(std::string_view text);

// The constexpr identity record, for static_assert in other areas.
struct PackagedIdentity {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view deep_link_scheme;
  std::string_view user_agent;
};
inline constexpr PackagedIdentity kPackagedIdentity{kProductName, kVersion, kIdentifier,
                                                    kDeepLinkScheme, kPackagedUserAgent};

// Security switches, all at their empty or off state in this program.
struct SecurityConfig {
  std::optional<std::string> content_security_policy;
  std::optional<std::string> dev_content_security_policy;
  std::map<std::string, std::string> extra_headers;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  bool isolation_enabled = false;
  bool freeze_prototype = false;
  bool disable_policy_additions = false;
  std::vector<std::string> capabilities;
  friend bool operator==(const SecurityConfig&, const SecurityConfig&) = default;
};

struct PackagedConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string dev_server_url;  // development builds only
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::vector<std::string> windows;  // window configurations: none
  bool has_tray = false;             // tray configuration: none
  bool global_api = true;
  SecurityConfig security;
  // Plugin name to its settings; the JSON object keeps its keys in byte order.
  std::map<std::string, nlohmann::json> plugins;

  // The deep-link schemes from the plugin settings ("deep-link" -> "desktop" -> "schemes").
  [[nodiscard]] std::vector<std::string> deep_link_schemes() const;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The compiled-in configuration and package information. A value that does not parse is a
// broken invariant (fatal).
[[nodiscard]] PackagedConfig packaged_config();
[[nodiscard]] PackageInfo package_info(const PackagedConfig& config);

// ---- constexpr implementation ----

namespace detail {
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

constexpr bool is_identifier_list(std::string_view s) {
  if (s.empty()) return false;
  bool part_empty = true;
  for (char c : s) {
    if (c == '.') {
      if (part_empty) return false;
      part_empty = true;
    } else if (is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-') {
      part_empty = false;
    } else {
      return false;
    }
  }
  return !part_empty;
}
}  // namespace detail

constexpr std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = text.substr(plus + 1);
    if (!detail::is_identifier_list(v.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = text.substr(dash + 1);
    if (!detail::is_identifier_list(v.pre)) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto dot1 = text.find('.');
  if (dot1 == std::string_view::npos) return std::nullopt;
  auto dot2 = text.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return std::nullopt;
  auto major = detail::parse_number(text.substr(0, dot1));
  auto minor = detail::parse_number(text.substr(dot1 + 1, dot2 - dot1 - 1));
  auto patch = detail::parse_number(text.substr(dot2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

static_assert(parse_semver(kVersion) == SemVer{0, 1, 3, {}, {}});
static_assert(kPackagedUserAgent.ends_with(kVersion));

}  // namespace quillora
