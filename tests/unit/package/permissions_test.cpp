#include "package/permissions.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quillora {
namespace {

const std::set<std::string>& expected_keys() {
  static const std::set<std::string> keys = [] {
    const std::pair<const char*, std::vector<const char*>> by_facility[] = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
          "shell_version"}},
        {"deep-link", {"get_current"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"notification",
         {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
          "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
          "register_action_types", "register_listener", "remove_active", "request_permission",
          "show"}},
        {"opener", {"open_url", "reveal_item_in_dir"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
          "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
          "set_visible"}},
        {"webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"available_monitors",
          "current_monitor",
          "cursor_position",
          "get_all_windows",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "theme",
          "title"}},
    };
    std::set<std::string> out;
    for (const auto& [facility, commands] : by_facility) {
      for (const char* command : commands) {
        out.insert("plugin:" + std::string(facility) + "|" + command);
      }
    }
    return out;
  }();
  return keys;
}

TEST(PermissionSet, GrantsExactlyTheExpectedKeysOnceEach) {
  const PermissionSet set = generated_permission_set();
  ASSERT_EQ(expected_keys().size(), 107u);
  std::set<std::string> actual;
  for (const auto& [key, entries] : set.allowed_commands) {
    actual.insert(key);
    ASSERT_EQ(entries.size(), 1u) << "key: " << key;
    const AllowedCommand& entry = entries.front();
    EXPECT_EQ(entry.context, ExecutionContext::Local) << "key: " << key;
    ASSERT_EQ(entry.windows.size(), 1u) << "key: " << key;
    EXPECT_EQ(entry.windows.front().text(), "main") << "key: " << key;
    EXPECT_TRUE(entry.webviews.empty()) << "key: " << key;
  }
  for (const auto& key : expected_keys()) EXPECT_TRUE(actual.contains(key)) << "missing: " << key;
  for (const auto& key : actual) EXPECT_TRUE(expected_keys().contains(key)) << "extra: " << key;
  EXPECT_TRUE(set.denied_commands.empty());
  EXPECT_TRUE(set.command_scopes.empty());
  EXPECT_FALSE(set.own_permissions);
}

TEST(PermissionSet, OpenerGlobalScopeHoldsTheFourPatternsInOrder) {
  const PermissionSet set = generated_permission_set();
  ASSERT_EQ(set.global_scopes.size(), 1u);
  const ScopeValues& opener = set.global_scopes.at("opener");
  EXPECT_TRUE(opener.deny.empty());
  ASSERT_EQ(opener.allow.size(), 4u);
  const char* patterns[] = {"mailto:*", "tel:*", "http://*", "https://*"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(opener.allow[i].dump(), nlohmann::json({{"url", patterns[i]}}).dump()) << i;
  }
}

TEST(PermissionSet, CarriesTheThirteenManifests) {
  const PermissionSet set = generated_permission_set();
  const std::set<std::string> names = {
      "core",      "core:app",       "core:event", "core:image",   "core:menu",
      "core:path", "core:resources", "core:tray",  "core:webview", "core:window",
      "deep-link", "notification",   "opener"};
  std::set<std::string> actual;
  for (const auto& [name, manifest] : set.manifests) actual.insert(name);
  EXPECT_EQ(actual, names);
  EXPECT_EQ(set.manifests.at("core").default_set.size(), 9u);
  EXPECT_TRUE(set.manifests.at("core").permissions.empty());
  const auto& deep_link = set.manifests.at("deep-link").permissions;
  EXPECT_EQ(deep_link.at("allow-get-current").allow_commands,
            std::vector<std::string>{"get_current"});
  EXPECT_EQ(deep_link.at("deny-get-current").deny_commands,
            std::vector<std::string>{"get_current"});
  EXPECT_TRUE(
      set.manifests.at("opener").permissions.at("allow-default-urls").allow_commands.empty());
}

TEST(PermissionSet, AclDecisions) {
  const PermissionSet set = generated_permission_set();
  struct Row {
    const char* key;
    const char* window;
    bool local;
    bool allowed;
  };
  const Row rows[] = {
      {"plugin:event|listen", "main", true, true},
      {"plugin:event|unlisten", "main", true, true},
      {"plugin:opener|open_url", "main", true, true},
      {"plugin:app|version", "main", true, true},
      {"plugin:window|close", "main", true, false},
      {"plugin:window|set_size", "main", true, false},
      {"plugin:deep-link|register", "main", true, false},
      {"plugin:deep-link|unregister", "main", true, false},
      {"plugin:opener|open_path", "main", true, false},
      {"plugin:event|listen", "other", true, false},
      {"plugin:event|listen", "main2", true, false},
      {"plugin:event|listen", "", true, false},
      {"plugin:event|listen", "main", false, false},
      {"plugin:event|listen ", "main", true, false},
      {"plugin:EVENT|listen", "main", true, false},
      {"get_network_info", "main", true, false},  // own commands never reach this check
      {"plugin:nothing|here", "main", true, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(set.allows(row.key, row.window, row.local), row.allowed)
        << "key: " << row.key << " window: " << row.window << " local: " << row.local;
  }
}

TEST(PermissionSet, DeniedEntryWinsOverAllowed) {
  PermissionSet set = generated_permission_set();
  set.denied_commands["plugin:event|listen"] = set.allowed_commands.at("plugin:event|listen");
  EXPECT_FALSE(set.allows("plugin:event|listen", "main", true));
  EXPECT_TRUE(set.allows("plugin:event|unlisten", "main", true));
}

TEST(PermissionSet, OpenerScope) {
  const PermissionSet set = generated_permission_set();
  struct Row {
    const char* url;
    bool allowed;
  };
  const Row rows[] = {
      {"https://example.com/a?b#c", true},
      {"http://localhost:4300/", true},
      {"mailto:someone@example.com", true},
      {"tel:+4930123", true},
      {"https://", true},
      {"file:///etc/passwd", false},
      {"httpx://example.com", false},
      {"http:/example.com", false},
      {"javascript:alert(1)", false},
      {"quillora-desktop://auth", false},
      {"", false},
      {" https://example.com", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(set.opener_allows_url(row.url), row.allowed) << "url: " << row.url;
  }
}

TEST(GlobMatches, StarStandsForAnyRun) {
  struct Row {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Row rows[] = {
      {"main", "main", true},   {"main", "mainx", false},  {"main", "mai", false},
      {"*", "", true},          {"*", "anything", true},   {"a*c", "abbbc", true},
      {"a*c", "abbb", false},   {"*b*", "aba", true},      {"a**", "a", true},
      {"a*b*c", "axbyc", true}, {"a*b*c", "axcyb", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(glob_matches(row.pattern, row.text), row.matches)
        << "pattern: " << row.pattern << " text: " << row.text;
  }
}

TEST(ResolvePermissions, ExpandsNestedSetsAndScopesWithoutDuplicates) {
  FacilityManifest outer{"outer", {"allow-a", "inner:default", "inner:default"}, {}};
  outer.permissions["allow-a"] = Permission{{"a"}, {}, {}};
  FacilityManifest inner{"inner", {"allow-b", "urls"}, {}};
  inner.permissions["allow-b"] = Permission{{"b"}, {}, {}};
  inner.permissions["urls"] = Permission{{}, {}, {nlohmann::json{{"url", "x:*"}}}};
  Capability capability{{"w*"}, {}, true, {"outer:default", "inner:allow-b"}};
  const PermissionSet set = resolve_permissions(capability, {outer, inner});
  ASSERT_EQ(set.allowed_commands.size(), 2u);
  EXPECT_EQ(set.allowed_commands.at("plugin:outer|a").size(), 1u);
  EXPECT_EQ(set.allowed_commands.at("plugin:inner|b").size(), 1u);
  EXPECT_TRUE(set.allows("plugin:inner|b", "west", true));
  EXPECT_FALSE(set.allows("plugin:inner|b", "east", true));
  ASSERT_EQ(set.global_scopes.at("inner").allow.size(), 1u);
}

TEST(ResolvePermissionsDeathTest, UnknownReferenceIsABrokenInvariant) {
  Capability capability{{"main"}, {}, true, {"nowhere:default"}};
  EXPECT_EXIT((void)resolve_permissions(capability, {}), ::testing::ExitedWithCode(101), "");
  FacilityManifest loop{"loop", {"loop:default"}, {}};
  Capability cyclic{{"main"}, {}, true, {"loop:default"}};
  EXPECT_EXIT((void)resolve_permissions(cyclic, {loop}), ::testing::ExitedWithCode(101), "cycle");
}

}  // namespace
}  // namespace quillora
