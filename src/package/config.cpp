/*
 * Builds the compiled-in configuration from the identity constants and derives the package
 * information from it. It also reads the deep-link schemes back out of the plugin JSON that the
 * same configuration writes.
 */
#include "package/config.hpp"

#include <string>
#include <utility>

#include "common/fatal.hpp"

namespace quillora {

PackagedConfig packaged_config() {
  PackagedConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  config.dev_server_url = std::string(kDevServerUrl);
  config.frontend_dist = std::string(kFrontendDist);
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};
  config.global_api = true;
  nlohmann::json desktop = nlohmann::json::object();
  // This gives plugins["deep-link"] = {"desktop": {"schemes": ["quillora-desktop"]}}, the path
  // that deep_link_schemes walks.
  desktop["schemes"] = nlohmann::json::array({std::string(kDeepLinkScheme)});
  nlohmann::json deep_link = nlohmann::json::object();
  deep_link["desktop"] = std::move(desktop);
  config.plugins["deep-link"] = std::move(deep_link);
  return config;
}

PackageInfo package_info(const PackagedConfig& config) {
  auto version = parse_semver(config.version);
  // kVersion is checked with static_assert in the header, so this stop can fire only if
  // config.version differs from it.
  if (!version) fatal("packaged version is not a semantic version: " + config.version);
  PackageInfo info;
  info.name = config.product_name;
  info.version = *version;
  info.authors = "you";
  info.description = "Desktop presence client: detects the office from networks and monitors";
  info.package_name = "quillora-vumo";
  return info;
}

std::vector<std::string> PackagedConfig::deep_link_schemes() const {
  std::vector<std::string> schemes;
  auto it = plugins.find("deep-link");
  if (it == plugins.end()) return schemes;
  const nlohmann::json& settings = it->second;
  // Each level is type-checked and tested with contains before it is indexed, because const
  // operator[] does not insert a missing key. Scheme entries that are not strings are skipped
  // below.
  if (!settings.is_object() || !settings.contains("desktop")) return schemes;
  const nlohmann::json& desktop = settings["desktop"];
  if (!desktop.is_object() || !desktop.contains("schemes") || !desktop["schemes"].is_array()) {
    return schemes;
  }
  for (const auto& scheme : desktop["schemes"]) {
    if (scheme.is_string()) schemes.push_back(scheme.get<std::string>());
  }
  return schemes;
}

}  // namespace quillora
