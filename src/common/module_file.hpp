#pragma once
// A module of the program's own (the HTTP stack, the web views) that a start does not map:
// found beside the executable (the build tree), else where `cmake --install` puts it relative to
// the installed executable. The file is opened ahead and loaded through that descriptor later,
// so a package upgrade that replaces it on disk (dpkg renames the new file over the old) leaves
// this process its own module.

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace quillora {

class ModuleFile {
 public:
  // `file`: the module's file name; `install_dir`: its folder relative to the installed
  // executable's; `what`: its name in messages ("the HTTP module").
  ModuleFile(std::string file, std::string install_dir, std::string what);
  ~ModuleFile();
  ModuleFile(const ModuleFile&) = delete;
  ModuleFile& operator=(const ModuleFile&) = delete;

  // Opens the file, unless it is open or loaded already; the error names where it looked.
  std::expected<void, std::string> open();

  // Whether a loaded object is the module wanted; the error says why not. `path` is where it
  // was found, for messages.
  using Check =
      std::function<std::expected<void, std::string>(void* handle, const std::string& path)>;
  // The module's dlopen() handle, loading it on the first call. After a failure the next call
  // tries again with the file on disk, except that a file refused once is refused again without
  // opening it until it changes: each attempt keeps a descriptor for good.
  std::expected<void*, std::string> load(const Check& check);

  // dlclose()s a loaded module and keeps its descriptor, so the next load() maps the same file
  // again, whatever is on disk by then. None of the module's code may be running or called
  // after this; handles and symbols from it are void.
  void unload();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillora
