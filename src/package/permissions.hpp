#pragma once
// The web view permission set: which "plugin:" commands a page may call, resolved from the
// program's one capability and the facilities' manifests.

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// A window or web-view label pattern: "*" matches any run of characters, everything else
// itself. "main" matches the label "main" only.
class LabelPattern {
 public:
  explicit LabelPattern(std::string pattern);
  [[nodiscard]] bool matches(std::string_view label) const;
  [[nodiscard]] const std::string& text() const { return pattern_; }
  friend bool operator==(const LabelPattern&, const LabelPattern&) = default;

 private:
  std::string pattern_;
};

// True when `text` matches `pattern`, where each "*" stands for any run of bytes.
[[nodiscard]] bool glob_matches(std::string_view pattern, std::string_view text);

enum class ExecutionContext { Local, Remote };

// The grant as the program declares it.
struct Capability {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = true;  // pages of the packaged assets only
  std::vector<std::string> permissions;
};

struct AllowedCommand {
  ExecutionContext context = ExecutionContext::Local;
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> webviews;
  // No command scope is used: allowed commands carry none.
};

// One permission of a facility: the commands it allows or denies and scope values it carries.
struct Permission {
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
  std::vector<nlohmann::json> scope_allow;
};

struct FacilityManifest {
  std::string name;                               // "core:window", "opener", ...
  std::vector<std::string> default_set;           // permission names, possibly "other:default"
  std::map<std::string, Permission> permissions;  // "allow-..." / "deny-..." and others
};

struct ScopeValues {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct PermissionSet {
  std::map<std::string, std::vector<AllowedCommand>> allowed_commands;
  std::map<std::string, std::vector<AllowedCommand>> denied_commands;
  std::map<std::string, ScopeValues> command_scopes;
  std::map<std::string, ScopeValues> global_scopes;
  bool own_permissions = false;  // the program's own commands pass without a check
  std::map<std::string, FacilityManifest> manifests;

  // A "plugin:" command from a page: allowed when its key is granted to a matching window
  // label (or web-view label) for the page's kind, and not denied.
  [[nodiscard]] bool allows(std::string_view key, std::string_view window_label,
                            bool local_page) const;
  // Whether "plugin:opener|open_url" may open `url` (the opener's global scope).
  [[nodiscard]] bool opener_allows_url(std::string_view url) const;
};

// The program's one capability: window "main", local pages, the four default sets.
[[nodiscard]] Capability main_capability();
// The 13 facility manifests of the window shell and its plugins.
[[nodiscard]] std::vector<FacilityManifest> facility_manifests();
// Expands the capability's permissions through the manifests. A reference to an unknown
// facility or permission, or a cycle, is a broken invariant (fatal).
[[nodiscard]] PermissionSet resolve_permissions(const Capability& capability,
                                                const std::vector<FacilityManifest>& manifests);
// resolve_permissions(main_capability(), facility_manifests()).
[[nodiscard]] PermissionSet generated_permission_set();

}  // namespace quillora
