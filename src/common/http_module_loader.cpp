// Finds and loads the HTTP module: beside the executable (the build tree), else where
// `cmake --install` puts it relative to the installed executable.
#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/http_module.hpp"

namespace quillora {
namespace {

// `dir` + "/" + `relative`, with each leading ".." of `relative` taking a folder off `dir`.
std::string joined(std::string dir, std::string_view relative) {
  while (relative.starts_with("../") && dir.rfind('/') != std::string::npos) {
    dir.erase(dir.rfind('/'));
    relative.remove_prefix(3);
  }
  return dir + "/" + std::string(relative);
}

std::vector<std::string> module_candidates() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe);
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof exe) return {};
  const std::string_view path(exe, static_cast<std::size_t>(n));
  const std::string dir(path.substr(0, path.rfind('/')));
  return {dir + "/" + QL_HTTP_MODULE,
          joined(dir, std::string(QL_HTTP_MODULE_INSTALL_DIR) + "/" + QL_HTTP_MODULE)};
}

struct ModuleFile {
  int fd = -1;
  std::string path;  // where it was opened, for messages
};

struct Loader {
  std::mutex mutex;
  ModuleFile file;  // opened, not loaded yet
  const HttpModule* module = nullptr;
};

Loader& loader() {
  static auto* l = new Loader();  // never destroyed: the loaded module is never unloaded either
  return *l;
}

std::expected<ModuleFile, std::string> open_module_file() {
  std::string tried;
  for (const auto& path : module_candidates()) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return ModuleFile{fd, path};
    if (errno != ENOENT)
      return std::unexpected(fmt::format("cannot open {}: {}", path, std::strerror(errno)));
    tried += fmt::format("{}{}", tried.empty() ? "" : ", ", path);
  }
  return std::unexpected(fmt::format("the HTTP module is missing (looked for {})", tried));
}

// Loads `file` through its descriptor, which is used up either way: once glibc has loaded an
// object by its /proc/self/fd name, that descriptor must stay open, or a reused number would
// name the loaded object again.
std::expected<const HttpModule*, std::string> load_from(ModuleFile file) {
  const std::string name = fmt::format("/proc/self/fd/{}", file.fd);
  // Never closed: OpenSSL cannot be unloaded once initialised.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::string error = ::dlerror();
    ::close(file.fd);
    return std::unexpected(fmt::format("cannot load {}: {}", file.path, error));
  }
  const auto* module = static_cast<const HttpModule*>(::dlsym(handle, kHttpModuleSymbol));
  if (!module) return std::unexpected(fmt::format("{} is not the HTTP module", file.path));
  if (std::strcmp(module->version, QL_PROGRAM_VERSION) != 0)
    return std::unexpected(
        fmt::format("{} is version {}, not {}", file.path, module->version, QL_PROGRAM_VERSION));
  return module;
}

}  // namespace

std::expected<void, std::string> open_http_module() {
  Loader& l = loader();
  std::lock_guard lock(l.mutex);
  if (l.module || l.file.fd >= 0) return {};
  auto opened = open_module_file();
  if (!opened) return std::unexpected(opened.error());
  l.file = std::move(*opened);
  return {};
}

std::expected<const HttpModule*, std::string> http_module() {
  Loader& l = loader();
  std::lock_guard lock(l.mutex);
  if (l.module) return l.module;
  // Nothing opened yet, or an earlier attempt used it up: the file on disk now.
  if (l.file.fd < 0) {
    auto opened = open_module_file();
    if (!opened) return std::unexpected(opened.error());
    l.file = std::move(*opened);
  }
  auto loaded = load_from(std::exchange(l.file, {}));
  if (!loaded) return std::unexpected(loaded.error());
  l.module = *loaded;
  return l.module;
}

}  // namespace quillora
