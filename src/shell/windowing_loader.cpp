// Finds and loads the GTK module, opened at start so that a package upgrade that replaces it
// while the program runs leaves this process its own module.
#include <utility>

#include "common/module_file.hpp"
#include "shell/windowing.hpp"

namespace quillora::shell {
namespace {

ModuleFile& module_file() {
  // Never destroyed: GTK, once loaded, is never unloaded either.
  static auto* file =
      new ModuleFile(QL_WINDOWING_MODULE, QL_WINDOWING_INSTALL_DIR, "the GTK module");
  return *file;
}

Windowing* windowing = nullptr;

}  // namespace

// Not there: the first window looks again and says why.
void open_windowing_module() { (void)module_file().open(); }

std::expected<Windowing*, std::string> load_windowing(std::function<void()> lost) {
  if (windowing) return windowing;
  auto module = module_file().load_table<WindowingModule>(kWindowingSymbol, QL_SHELL_VERSION);
  if (!module) return std::unexpected(module.error());
  std::string error;
  windowing = (*module)->open(std::move(lost), &error);
  if (!windowing) return std::unexpected(std::move(error));
  return windowing;
}

Windowing* loaded_windowing() { return windowing; }

}  // namespace quillora::shell
