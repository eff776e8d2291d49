/*
 * Turns the capability and facility manifests into a PermissionSet and answers queries against it.
 * resolve_permissions builds a Resolver, which indexes the manifests by name and expands each
 * granted reference depth-first. A name:default reference walks that facility's default set; any
 * other name adds the permission's allowed and denied commands, keyed plugin:<facility>|<command>,
 * and its scope values. PermissionSet::allows and opener_allows_url then read the filled maps,
 * checking denials before grants, with glob_matches doing all label and URL pattern matching.
 */
#include "package/permissions.hpp"

#include <set>
#include <string>
#include <utility>

#include "common/fatal.hpp"

namespace quillora {

bool glob_matches(std::string_view pattern, std::string_view text) {
  // Iterative match with backtracking to the last "*": linear in practice, no recursion.
  std::size_t p = 0, t = 0;
  // star remembers the last * seen, and resume is the text position that * currently absorbs up
  // to. A mismatch after a * retries with that * taking one more byte. For a*c against abc: a
  // matches and * is recorded; b then fails against c, so * takes b, after which c matches and p
  // ends at the pattern's end.
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

LabelPattern::LabelPattern(std::string pattern) : pattern_(std::move(pattern)) {}

bool LabelPattern::matches(std::string_view label) const { return glob_matches(pattern_, label); }

namespace {

bool entry_matches(const AllowedCommand& entry, std::string_view window_label, bool local_page) {
  // Remote entries would carry a URL pattern; none is granted, so only local pages qualify.
  if (entry.context != ExecutionContext::Local || !local_page) return false;
  // Only the window patterns are consulted, so a key whose entries all miss the label stays
  // ungranted.
  for (const auto& pattern : entry.windows) {
    if (pattern.matches(window_label)) return true;
  }
  return false;
}

bool any_matches(const std::map<std::string, std::vector<AllowedCommand>>& commands,
                 std::string_view key, std::string_view window_label, bool local_page) {
  auto it = commands.find(std::string(key));
  if (it == commands.end()) return false;
  for (const auto& entry : it->second) {
    if (entry_matches(entry, window_label, local_page)) return true;
  }
  return false;
}

bool url_in(const std::vector<nlohmann::json>& values, std::string_view url) {
  for (const auto& value : values) {
    if (!value.is_object()) continue;
    auto it = value.find("url");
    if (it != value.end() && it->is_string() && glob_matches(it->get<std::string>(), url)) {
      return true;
    }
  }
  return false;
}

// Walks the granted permissions into the set. `visiting` catches cycles, `applied` keeps a
// permission reached twice from adding its commands twice.
class Resolver {
 public:
  Resolver(const Capability& capability, const std::vector<FacilityManifest>& manifests,
           PermissionSet& out)
      : capability_(capability), out_(out) {
    // The manifests are stored in the output set, and expand looks facilities up there by name.
    for (const auto& manifest : manifests) out_.manifests[manifest.name] = manifest;
  }

  void expand(const std::string& reference) {
    // Splits at the last colon, so core:window:allow-title names the facility core:window and the
    // permission allow-title.
    auto colon = reference.rfind(':');
    if (colon == std::string::npos) fatal("permission without a facility: " + reference);
    const std::string facility = reference.substr(0, colon);
    const std::string name = reference.substr(colon + 1);
    auto manifest = out_.manifests.find(facility);
    if (manifest == out_.manifests.end()) fatal("unknown facility in permission: " + reference);
    // visiting_ holds only the references on the current expansion path, because each one is
    // erased below. Reaching a reference again along another path is therefore not a cycle;
    // applied_ absorbs that repeat.
    if (!visiting_.insert(reference).second) fatal("permission set cycle at: " + reference);
    if (name == "default") {
      for (const auto& item : manifest->second.default_set) {
        // Names without a colon are local to this facility and get its prefix. Qualified ones such
        // as core:app:default are expanded as given.
        expand(item.find(':') == std::string::npos ? facility + ":" + item : item);
      }
    } else {
      apply(manifest->second, name, reference);
    }
    visiting_.erase(reference);
  }

 private:
  void apply(const FacilityManifest& manifest, const std::string& name,
             const std::string& reference) {
    auto permission = manifest.permissions.find(name);
    if (permission == manifest.permissions.end()) fatal("unknown permission: " + reference);
    if (!applied_.insert(reference).second) return;
    const std::string short_name =
        manifest.name.starts_with("core:") ? manifest.name.substr(5) : manifest.name;
    for (const auto& command : permission->second.allow_commands) {
      out_.allowed_commands["plugin:" + short_name + "|" + command].push_back(entry());
    }
    for (const auto& command : permission->second.deny_commands) {
      out_.denied_commands["plugin:" + short_name + "|" + command].push_back(entry());
    }
    auto& scope = out_.global_scopes[short_name];
    for (const auto& value : permission->second.scope_allow) scope.allow.push_back(value);
    // Indexing global_scopes creates an entry even for command-only permissions. The entry is
    // dropped again when it ends up with no values.
    if (scope.allow.empty() && scope.deny.empty()) out_.global_scopes.erase(short_name);
  }

  AllowedCommand entry() const {
    AllowedCommand command;
    // Each command entry repeats the capability's window and webview labels as patterns.
    command.context = capability_.local ? ExecutionContext::Local : ExecutionContext::Remote;
    for (const auto& w : capability_.windows) command.windows.emplace_back(w);
    for (const auto& w : capability_.webviews) command.webviews.emplace_back(w);
    return command;
  }

  const Capability& capability_;
  PermissionSet& out_;
  std::set<std::string> visiting_;
  std::set<std::string> applied_;
};

}  // namespace

bool PermissionSet::allows(std::string_view key, std::string_view window_label,
                           bool local_page) const {
  // A matching denial wins over any grant for the same key.
  if (any_matches(denied_commands, key, window_label, local_page)) return false;
  return any_matches(allowed_commands, key, window_label, local_page);
}

bool PermissionSet::opener_allows_url(std::string_view url) const {
  auto it = global_scopes.find("opener");
  if (it == global_scopes.end()) return false;
  // No opener scope at all, or a URL matching a deny value, means refusal; otherwise a matching
  // allow value is required.
  if (url_in(it->second.deny, url)) return false;
  return url_in(it->second.allow, url);
}

PermissionSet resolve_permissions(const Capability& capability,
                                  const std::vector<FacilityManifest>& manifests) {
  PermissionSet set;
  Resolver resolver(capability, manifests, set);
  for (const auto& permission : capability.permissions) resolver.expand(permission);
  return set;
}

PermissionSet generated_permission_set() {
  return resolve_permissions(main_capability(), facility_manifests());
}

}  // namespace quillora
