// Finds and loads the HTTP module.
#include <dlfcn.h>
#include <fmt/format.h>

#include <cstring>

#include "common/http_module.hpp"
#include "common/module_file.hpp"

namespace quillora {
namespace {

ModuleFile& module_file() {
  // Never destroyed: the loaded module is never unloaded either.
  static auto* file = new ModuleFile(QL_HTTP_MODULE, QL_HTTP_MODULE_INSTALL_DIR, "the HTTP module");
  return *file;
}

std::expected<void, std::string> is_http_module(void* handle, const std::string& path) {
  const auto* module = static_cast<const HttpModule*>(::dlsym(handle, kHttpModuleSymbol));
  if (!module) return std::unexpected(fmt::format("{} is not the HTTP module", path));
  if (std::strcmp(module->version, QL_PROGRAM_VERSION) != 0)
    return std::unexpected(
        fmt::format("{} is version {}, not {}", path, module->version, QL_PROGRAM_VERSION));
  return {};
}

}  // namespace

std::expected<void, std::string> open_http_module() { return module_file().open(); }

std::expected<const HttpModule*, std::string> http_module() {
  auto handle = module_file().load(is_http_module);
  if (!handle) return std::unexpected(handle.error());
  return static_cast<const HttpModule*>(::dlsym(*handle, kHttpModuleSymbol));
}

}  // namespace quillora
