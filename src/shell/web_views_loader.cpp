// Finds and loads the web-view module: beside the executable (the build tree), else where
// `cmake --install` puts it relative to the installed executable. The file is opened at start
// and loaded through that descriptor later, so a package upgrade or reinstall that replaces it
// on disk (dpkg renames the new file over the old) leaves this process its own module.
#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/web_views.hpp"

namespace quillora::shell {
namespace {

// `dir` + "/" + `relative`, with each leading ".." of `relative` taking a folder off `dir`.
std::string joined(std::string dir, std::string_view relative) {
  while (relative.starts_with("../") && dir.rfind('/') != std::string::npos) {
    dir.erase(dir.rfind('/'));
    relative.remove_prefix(3);
  }
  return dir + "/" + std::string(relative);
}

// Plain readlink and string work, no std::filesystem: this runs at every start, and the
// library code that std::filesystem would fault in stays unmapped until a window is needed.
std::vector<std::string> module_candidates() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe);
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof exe) return {};
  const std::string_view path(exe, static_cast<std::size_t>(n));
  const std::string dir(path.substr(0, path.rfind('/')));
  return {dir + "/" + QL_WEB_VIEWS_MODULE,
          joined(dir, std::string(QL_WEB_VIEWS_INSTALL_DIR) + "/" + QL_WEB_VIEWS_MODULE)};
}

struct ModuleFile {
  int fd = -1;
  std::string path;  // where it was opened, for messages
};

// A file as it is on disk: the same file, unchanged since it was looked at.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{
      st.st_dev, st.st_ino, st.st_size,
      static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

struct Refusal {
  FileIdentity file;
  std::string error;
};

struct Module {
  std::mutex mutex;
  ModuleFile file;  // opened, not loaded yet
  WebViewsFactory factory = nullptr;
  // The file that failed to load, told again without opening it until it changes on disk: each
  // attempt would keep another descriptor (see load_from).
  std::optional<Refusal> refused;
};

Module& module() {
  static auto* m = new Module();  // never destroyed: the loaded module is never unloaded either
  return *m;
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
  return std::unexpected(fmt::format("the web-view module is missing (looked for {})", tried));
}

// The file that open_module_file would open now, looked at without opening it.
std::optional<FileIdentity> module_file_on_disk() {
  for (const auto& path : module_candidates()) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return identity_of(st);
    if (errno != ENOENT) return std::nullopt;
  }
  return std::nullopt;
}

// Loads `file` through its descriptor. The descriptor is used up either way: once glibc has
// loaded an object by its /proc/self/fd name, that descriptor must stay open for good, or a
// reused number would name the loaded object again.
std::expected<WebViewsFactory, std::string> load_from(ModuleFile file) {
  const std::string name = fmt::format("/proc/self/fd/{}", file.fd);
  // Never closed: WebKit cannot be unloaded once its types are registered.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::string error = ::dlerror();
    ::close(file.fd);
    return std::unexpected(fmt::format("cannot load {}: {}", file.path, error));
  }
  auto version = reinterpret_cast<const char* (*)()>(::dlsym(handle, kWebViewsVersionSymbol));
  auto factory = reinterpret_cast<WebViewsFactory>(::dlsym(handle, kWebViewsFactorySymbol));
  if (!version || !factory)
    return std::unexpected(fmt::format("{} is not the web-view module", file.path));
  if (std::strcmp(version(), QL_SHELL_VERSION) != 0)
    return std::unexpected(
        fmt::format("{} is version {}, not {}", file.path, version(), QL_SHELL_VERSION));
  return factory;
}

}  // namespace

void open_web_views_module() {
  Module& m = module();
  std::lock_guard lock(m.mutex);
  if (m.factory || m.file.fd >= 0) return;
  // Not there: the first window looks again and says why.
  if (auto opened = open_module_file()) m.file = std::move(*opened);
}

std::expected<std::unique_ptr<WebViews>, std::string> load_web_views(WebViewSetup setup) {
  Module& m = module();
  std::unique_lock lock(m.mutex);
  if (!m.factory) {
    // Nothing opened at start, or an earlier attempt used it up: the file on disk now.
    if (m.file.fd < 0) {
      if (m.refused && module_file_on_disk() == m.refused->file)
        return std::unexpected(m.refused->error);
      auto opened = open_module_file();
      if (!opened) return std::unexpected(opened.error());
      m.file = std::move(*opened);
    }
    struct stat st {};
    const bool known = ::fstat(m.file.fd, &st) == 0;
    auto loaded = load_from(std::exchange(m.file, {}));
    if (!loaded) {
      if (known) m.refused = Refusal{identity_of(st), loaded.error()};
      return std::unexpected(loaded.error());
    }
    m.factory = *loaded;
    m.refused.reset();
  }
  const WebViewsFactory factory = m.factory;
  lock.unlock();
  return std::unique_ptr<WebViews>(factory(std::move(setup)));
}

}  // namespace quillora::shell
