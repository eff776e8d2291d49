// The facility manifests of the window shell and its plugins, and the program's capability.
// Each facility lists its commands; those marked default make up its default set.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "package/permissions.hpp"

namespace quillora {
namespace {

// One command of a facility table: its name as the command is called (underscores kept) and
// whether its allow permission joins the facility's default set.
struct CommandRow {
  std::string_view name;
  bool in_default;
};

constexpr bool D = true;   // in the facility's default set
constexpr bool X = false;  // offered, not granted by default

// "get_current" -> "get-current".
std::string dashed(std::string_view command) {
  // Only permission names are dashed. The command strings stored in each Permission keep their
  // underscores, so allow-get-current still allows get_current.
  std::string out(command);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

// Builds a manifest with two permissions per command row: allow-<dashed> lists the command in
// allow_commands and deny-<dashed> lists it in deny_commands. Only the allow name of D rows is
// added to default_set. For deep-link's {get_current, D} that gives allow-get-current and
// deny-get-current, and resolving deep-link:default reaches deep-link:allow-get-current, which
// becomes the key plugin:deep-link|get_current. A repeated row overwrites its map entries but
// pushes its default name twice, which the resolver's applied set absorbs.
FacilityManifest facility(std::string name, std::initializer_list<CommandRow> commands) {
  FacilityManifest manifest;
  manifest.name = std::move(name);
  for (const auto& row : commands) {
    const std::string command(row.name);
    manifest.permissions["allow-" + dashed(row.name)] = Permission{{command}, {}, {}};
    manifest.permissions["deny-" + dashed(row.name)] = Permission{{}, {command}, {}};
    if (row.in_default) manifest.default_set.push_back("allow-" + dashed(row.name));
  }
  return manifest;
}

// Read-only queries are D. The X rows still define allow and deny permissions, but a capability
// could grant them only by naming them explicitly, and main_capability names default sets only.
FacilityManifest app_manifest() {
  return facility("core:app", {{"bundle_type", D},
                               {"identifier", D},
                               {"name", D},
                               {"register_listener", D},
                               {"remove_listener", D},
                               {"version", D},
                               {"shell_version", D},
                               {"app_show", X},
                               {"app_hide", X},
                               {"set_app_theme", X},
                               {"default_window_icon", X}});
}

// Every menu command is in the default set.
FacilityManifest menu_manifest() {
  return facility("core:menu", {{"append", D},
                                {"create_default", D},
                                {"get", D},
                                {"insert", D},
                                {"is_checked", D},
                                {"is_enabled", D},
                                {"items", D},
                                {"new", D},
                                {"popup", D},
                                {"prepend", D},
                                {"remove", D},
                                {"remove_at", D},
                                {"set_accelerator", D},
                                {"set_as_app_menu", D},
                                {"set_as_help_menu_for_nsapp", D},
                                {"set_as_window_menu", D},
                                {"set_as_windows_menu_for_nsapp", D},
                                {"set_checked", D},
                                {"set_enabled", D},
                                {"set_icon", D},
                                {"set_text", D},
                                {"text", D}});
}

// All tray commands are default, so core:tray:default grants the whole facility.
FacilityManifest tray_manifest() {
  return facility("core:tray", {{"get_by_id", D},
                                {"new", D},
                                {"remove_by_id", D},
                                {"set_icon", D},
                                {"set_icon_as_template", D},
                                {"set_menu", D},
                                {"set_show_menu_on_left_click", D},
                                {"set_temp_dir_path", D},
                                {"set_title", D},
                                {"set_tooltip", D},
                                {"set_visible", D}});
}

// Only the four queries and the devtools toggle are default. Creating, resizing, moving, focusing,
// showing, hiding and closing webviews, and printing, are offered but not granted by default.
FacilityManifest webview_manifest() {
  return facility("core:webview", {{"get_all_webviews", D},
                                   {"internal_toggle_devtools", D},
                                   {"webview_position", D},
                                   {"webview_size", D},
                                   {"create_webview", X},
                                   {"create_webview_window", X},
                                   {"set_webview_size", X},
                                   {"set_webview_position", X},
                                   {"set_webview_focus", X},
                                   {"webview_close", X},
                                   {"webview_show", X},
                                   {"webview_hide", X},
                                   {"print", X}});
}

// The D rows are queries of window and monitor state plus the internal maximize toggle. Every call
// that changes a window (close, show, resize, move, focus, decorations, dragging) is X.
FacilityManifest window_manifest() {
  return facility("core:window", {{"available_monitors", D},
                                  {"current_monitor", D},
                                  {"cursor_position", D},
                                  {"get_all_windows", D},
                                  {"inner_position", D},
                                  {"inner_size", D},
                                  {"internal_toggle_maximize", D},
                                  {"is_always_on_top", D},
                                  {"is_closable", D},
                                  {"is_decorated", D},
                                  {"is_enabled", D},
                                  {"is_focused", D},
                                  {"is_fullscreen", D},
                                  {"is_maximizable", D},
                                  {"is_maximized", D},
                                  {"is_minimizable", D},
                                  {"is_minimized", D},
                                  {"is_resizable", D},
                                  {"is_visible", D},
                                  {"monitor_from_point", D},
                                  {"outer_position", D},
                                  {"outer_size", D},
                                  {"primary_monitor", D},
                                  {"scale_factor", D},
                                  {"theme", D},
                                  {"title", D},
                                  {"close", X},
                                  {"create", X},
                                  {"destroy", X},
                                  {"show", X},
                                  {"hide", X},
                                  {"maximize", X},
                                  {"minimize", X},
                                  {"unmaximize", X},
                                  {"unminimize", X},
                                  {"set_size", X},
                                  {"set_position", X},
                                  {"set_title", X},
                                  {"set_focus", X},
                                  {"set_fullscreen", X},
                                  {"set_decorations", X},
                                  {"set_always_on_top", X},
                                  {"set_icon", X},
                                  {"center", X},
                                  {"start_dragging", X},
                                  {"toggle_maximize", X}});
}

// Every notification command is default, and main_capability grants notification:default directly.
FacilityManifest notification_manifest() {
  return facility("notification", {{"batch", D},
                                   {"cancel", D},
                                   {"check_permissions", D},
                                   {"create_channel", D},
                                   {"delete_channel", D},
                                   {"get_active", D},
                                   {"get_pending", D},
                                   {"is_permission_granted", D},
                                   {"list_channels", D},
                                   {"notify", D},
                                   {"permission_state", D},
                                   {"register_action_types", D},
                                   {"register_listener", D},
                                   {"remove_active", D},
                                   {"request_permission", D},
                                   {"show", D}});
}

// open_url and reveal_item_in_dir are default and open_path is not. The extra allow-default-urls
// permission carries no commands, only URL scope values.
FacilityManifest opener_manifest() {
  FacilityManifest manifest =
      facility("opener", {{"open_url", D}, {"reveal_item_in_dir", D}, {"open_path", X}});
  Permission urls;
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    urls.scope_allow.push_back(nlohmann::json{{"url", pattern}});
  }
  manifest.permissions["allow-default-urls"] = std::move(urls);
  // Appended after the command rows, so opener:default grants both open_url and the URL scope.
  manifest.default_set.push_back("allow-default-urls");
  return manifest;
}

// core owns no permissions of its own; its default set only points at the nine core:<part>:default
// sets.
FacilityManifest core_manifest() {
  FacilityManifest manifest;
  manifest.name = "core";
  for (const char* part :
       {"app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"}) {
    // These entries already contain a colon, so the resolver expands them as written rather than
    // prefixing core:. For example, core:window:default splits at its last colon into the facility
    // core:window.
    manifest.default_set.push_back("core:" + std::string(part) + ":default");
  }
  return manifest;
}

}  // namespace

// Thirteen manifests. The resolver keys them by name, so a later manifest with a repeated name
// would replace an earlier one.
std::vector<FacilityManifest> facility_manifests() {
  return {
      core_manifest(),
      app_manifest(),
      facility("core:event", {{"emit", D}, {"emit_to", D}, {"listen", D}, {"unlisten", D}}),
      facility("core:image",
               {{"from_bytes", D}, {"from_path", D}, {"new", D}, {"rgba", D}, {"size", D}}),
      menu_manifest(),
      facility("core:path", {{"basename", D},
                             {"dirname", D},
                             {"extname", D},
                             {"is_absolute", D},
                             {"join", D},
                             {"normalize", D},
                             {"resolve", D},
                             {"resolve_directory", D}}),
      facility("core:resources", {{"close", D}}),
      tray_manifest(),
      webview_manifest(),
      window_manifest(),
      facility("deep-link",
               {{"get_current", D}, {"register", X}, {"unregister", X}, {"is_registered", X}}),
      notification_manifest(),
      opener_manifest(),
  };
}

// The program's one grant: the window label main, local pages only, and the default sets of core
// (through its nine parts), deep-link, notification and opener.
Capability main_capability() {
  Capability capability;
  capability.windows = {"main"};
  // local makes every resolved entry ExecutionContext::Local, which is the only context
  // entry_matches accepts.
  capability.local = true;
  capability.permissions = {"core:default", "deep-link:default", "notification:default",
                            "opener:default"};
  return capability;
}

}  // namespace quillora
