#include "package/config.hpp"

#include <gtest/gtest.h>

namespace quillora {
namespace {

static_assert(kPackagedIdentity.product_name == "quillora Vumo");
static_assert(kPackagedIdentity.identifier == "com.quillora.client");
static_assert(kPackagedIdentity.user_agent == "quillora-sensors-client/0.1.3");

TEST(PackagedConfig, IdentityAndRunTimeSettings) {
  const PackagedConfig config = packaged_config();
  EXPECT_EQ(config.product_name, "quillora Vumo");
  EXPECT_EQ(config.product_name.size(), 13u);
  EXPECT_EQ(config.version, "0.1.3");
  EXPECT_EQ(config.identifier, "com.quillora.client");
  EXPECT_EQ(config.identifier.size(), 19u);
  EXPECT_EQ(config.dev_server_url, "http://localhost:4300");
  EXPECT_EQ(config.frontend_dist, "../dist/quillora-vumo/browser");
  EXPECT_EQ(config.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                           "icons/128x128@2x.png",
                                                           "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_TRUE(config.windows.empty());
  EXPECT_FALSE(config.has_tray);
  EXPECT_TRUE(config.global_api);
  EXPECT_EQ(config.security, SecurityConfig{});
  EXPECT_FALSE(config.security.content_security_policy.has_value());
}

TEST(PackagedConfig, PluginSettingsHoldOnlyTheDeepLinkScheme) {
  const PackagedConfig config = packaged_config();
  ASSERT_EQ(config.plugins.size(), 1u);
  EXPECT_EQ(config.plugins.at("deep-link").dump(),
            R"({"desktop":{"schemes":["quillora-desktop"]}})");
  EXPECT_EQ(config.deep_link_schemes(), std::vector<std::string>{"quillora-desktop"});
}

TEST(PackagedConfig, DeepLinkSchemesToleratesOddSettings) {
  PackagedConfig config;
  EXPECT_TRUE(config.deep_link_schemes().empty());
  config.plugins["deep-link"] = nlohmann::json::parse(R"({"desktop":{"schemes":"x"}})");
  EXPECT_TRUE(config.deep_link_schemes().empty());
  config.plugins["deep-link"] = nlohmann::json::parse(R"({"desktop":{"schemes":["a",1,"b"]}})");
  EXPECT_EQ(config.deep_link_schemes(), (std::vector<std::string>{"a", "b"}));
  config.plugins["deep-link"] = nlohmann::json::parse(R"([1,2])");
  EXPECT_TRUE(config.deep_link_schemes().empty());
}

TEST(PackageInfo, CopiesNameAndParsesVersion) {
  const PackageInfo info = package_info(packaged_config());
  EXPECT_EQ(info.name, "quillora Vumo");
  EXPECT_EQ(info.version, (SemVer{0, 1, 3, {}, {}}));
  EXPECT_EQ(info.authors, "you");
  EXPECT_FALSE(info.description.empty());
  EXPECT_FALSE(info.package_name.empty());
}

TEST(SemVer, ParsesAndRejects) {
  struct Row {
    std::string_view text;
    std::optional<SemVer> expected;
  };
  const Row rows[] = {
      {"0.1.3", SemVer{0, 1, 3, {}, {}}},
      {"10.20.30", SemVer{10, 20, 30, {}, {}}},
      {"1.0.0-rc.1+build.5", SemVer{1, 0, 0, "rc.1", "build.5"}},
      {"1.0.0+b", SemVer{1, 0, 0, {}, "b"}},
      {"", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.2.x", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1.2.3-a..b", std::nullopt},
      {"1.2.3+", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"99999999999999999999.0.0", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(parse_semver(row.text), row.expected) << "text: " << row.text;
  }
}

}  // namespace
}  // namespace quillora
