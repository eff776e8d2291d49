/*
 * Assembles the AppContext from the packaged config, package information, assets and page scripts.
 * It leaves the window icon and the permission set to be produced on first use. LazyPermissionSet
 * keeps its resolver and result in shared state, so every copy resolves at most once between them.
 */
#include "package/context.hpp"

#include <string>
#include <utility>

#include "common/fatal.hpp"

namespace quillora {
namespace detail {
// Generated at build time from packaging/icons and the shell's page scripts.
std::span<const std::uint8_t> window_icon_rgba();
std::vector<std::string> embedded_global_api_scripts();
}  // namespace detail

Image default_window_icon() {
  const auto pixels = detail::window_icon_rgba();
  constexpr std::size_t kSize = std::size_t{4} * kDefaultWindowIconSize * kDefaultWindowIconSize;
  // 4 bytes of RGBA per pixel at 256 × 256 is 262,144 bytes; any other size stops the program.
  if (pixels.size() != kSize) {
    fatal("default window icon has " + std::to_string(pixels.size()) + " bytes");
  }
  return Image{kDefaultWindowIconSize, kDefaultWindowIconSize, {pixels.begin(), pixels.end()}};
}

// The default resolver yields an empty permission set.
LazyPermissionSet::LazyPermissionSet() : LazyPermissionSet([] { return PermissionSet{}; }) {}

LazyPermissionSet::LazyPermissionSet(std::function<PermissionSet()> resolve)
    : state_(std::make_shared<State>()) {
  state_->resolve = std::move(resolve);
}

const PermissionSet& LazyPermissionSet::operator*() const {
  State& state = *state_;
  // call_once runs the resolver once even when threads read at the same moment; the others wait.
  // Clearing resolve afterwards frees whatever it captured.
  std::call_once(state.once, [&state] {
    state.set.emplace(state.resolve());
    state.resolve = nullptr;
  });
  return *state.set;
}

std::vector<std::string> global_api_scripts() { return detail::embedded_global_api_scripts(); }

AppContext build_generated_context(AssetTable assets) {
  AppContext context;
  context.config = packaged_config();
  context.package_info = package_info(context.config);
  context.default_window_icon = [] { return default_window_icon(); };
  context.permissions = LazyPermissionSet(generated_permission_set);
  context.assets = std::move(assets);
  context.global_api_scripts = global_api_scripts();
  return context;
}

AppContext run_generated_context_thread(AssetTable assets) {
  return build_generated_context(std::move(assets));
}

}  // namespace quillora
