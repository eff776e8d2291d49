// Finds and loads the web-view module: beside the executable (the build tree), else where
// `cmake --install` puts it relative to the installed executable.
#include <dlfcn.h>
#include <fmt/format.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "shell/web_views.hpp"

namespace quillora::shell {
namespace {

std::vector<std::filesystem::path> module_candidates() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const std::filesystem::path dir = exe.parent_path();
  return {dir / QL_WEB_VIEWS_MODULE,
          (dir / QL_WEB_VIEWS_INSTALL_DIR / QL_WEB_VIEWS_MODULE).lexically_normal()};
}

struct Loaded {
  WebViewsFactory factory = nullptr;
  std::string error;
};

Loaded load_module() {
  std::string tried;
  for (const auto& path : module_candidates()) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
      tried += fmt::format("{}{}", tried.empty() ? "" : ", ", path.string());
      continue;
    }
    // Never closed: WebKit cannot be unloaded once its types are registered.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return {nullptr, fmt::format("cannot load {}: {}", path.string(), ::dlerror())};
    auto version = reinterpret_cast<const char* (*)()>(::dlsym(handle, kWebViewsVersionSymbol));
    auto factory = reinterpret_cast<WebViewsFactory>(::dlsym(handle, kWebViewsFactorySymbol));
    if (!version || !factory)
      return {nullptr, fmt::format("{} is not the web-view module", path.string())};
    if (std::strcmp(version(), QL_SHELL_VERSION) != 0)
      return {nullptr,
              fmt::format("{} is version {}, not {}", path.string(), version(), QL_SHELL_VERSION)};
    return {factory, {}};
  }
  return {nullptr, fmt::format("the web-view module is missing (looked for {})", tried)};
}

}  // namespace

std::expected<std::unique_ptr<WebViews>, std::string> load_web_views(WebViewSetup setup) {
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] { loaded = load_module(); });
  if (!loaded.factory) return std::unexpected(loaded.error);
  return std::unique_ptr<WebViews>(loaded.factory(std::move(setup)));
}

}  // namespace quillora::shell
