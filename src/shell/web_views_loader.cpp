// Finds and loads the web-view module, opened at start so that a package upgrade that replaces
// it while the program runs leaves this process its own module.
#include <dlfcn.h>
#include <fmt/format.h>

#include <cstring>
#include <utility>

#include "common/module_file.hpp"
#include "shell/web_views.hpp"

namespace quillora::shell {
namespace {

ModuleFile& module_file() {
  // Never destroyed: the loaded module is never unloaded either.
  static auto* file =
      new ModuleFile(QL_WEB_VIEWS_MODULE, QL_WEB_VIEWS_INSTALL_DIR, "the web-view module");
  return *file;
}

std::expected<void, std::string> is_web_views_module(void* handle, const std::string& path) {
  auto version = reinterpret_cast<const char* (*)()>(::dlsym(handle, kWebViewsVersionSymbol));
  if (!version || !::dlsym(handle, kWebViewsFactorySymbol))
    return std::unexpected(fmt::format("{} is not the web-view module", path));
  if (std::strcmp(version(), QL_SHELL_VERSION) != 0)
    return std::unexpected(
        fmt::format("{} is version {}, not {}", path, version(), QL_SHELL_VERSION));
  return {};
}

}  // namespace

// Not there: the first window looks again and says why.
void open_web_views_module() { (void)module_file().open(); }

std::expected<std::unique_ptr<WebViews>, std::string> load_web_views(WebViewSetup setup) {
  auto handle = module_file().load(is_web_views_module);
  if (!handle) return std::unexpected(handle.error());
  const auto factory = reinterpret_cast<WebViewsFactory>(::dlsym(*handle, kWebViewsFactorySymbol));
  return std::unique_ptr<WebViews>(factory(std::move(setup)));
}

}  // namespace quillora::shell
