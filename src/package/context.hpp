#pragma once
// The application context: everything the window shell needs from the packaged build,
// assembled once at start-up on a thread of its own and read-only afterwards.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_shell/image.hpp"
#include "package/assets.hpp"
#include "package/config.hpp"
#include "package/permissions.hpp"

namespace quillora {

// The permission set, resolved where it is first read: only a page's call reads it, and the
// resolved maps with their manifests are some 80 KiB of heap that a tray-only run would carry
// (and a start would build) for nothing. Copies share one resolution; any thread may read.
class LazyPermissionSet {
 public:
  LazyPermissionSet();
  explicit LazyPermissionSet(std::function<PermissionSet()> resolve);

  [[nodiscard]] const PermissionSet& operator*() const;
  [[nodiscard]] const PermissionSet* operator->() const { return &**this; }

 private:
  struct State {
    std::once_flag once;
    std::function<PermissionSet()> resolve;
    std::optional<PermissionSet> set;
  };
  std::shared_ptr<State> state_;
};

struct AppContext {
  PackagedConfig config;
  PackageInfo package_info;
  // 256 x 256 RGBA, black pixels, the glyph in alpha; made when a window needs it, so that a
  // tray-only run never copies (nor faults in) its 256 KiB.
  std::function<Image()> default_window_icon;
  LazyPermissionSet permissions;
  AssetTable assets;
  // The shell's core page API, then the deep-link, notification and opener page APIs.
  std::vector<std::string> global_api_scripts;
};

inline constexpr int kDefaultWindowIconSize = 256;
inline constexpr std::size_t kContextThreadStackSize = 8 * 1024 * 1024;  // 8,388,608 bytes

// Assembles the context; reads nothing from outside the executable.
[[nodiscard]] AppContext build_generated_context(AssetTable assets);
// The body of the one-shot context thread.
[[nodiscard]] AppContext run_generated_context_thread(AssetTable assets);

// The compiled-in window icon and page scripts.
[[nodiscard]] Image default_window_icon();
[[nodiscard]] std::vector<std::string> global_api_scripts();

enum class ContextThreadFailure {
  CannotStart,      // the thread could not be created
  EndedAbnormally,  // building the context failed on the thread
};

struct ContextThreadError {
  ContextThreadFailure kind;
  std::string message;  // the line for standard error
};

// Fixed texts of the two start-up stops (each followed by exit code 101).
inline constexpr std::string_view kContextThreadStartError =
    "unable to create thread with 8MiB stack: ";  // followed by the system error
inline constexpr std::string_view kContextBuildFailed = "failed to create the packaged context";

// Runs `body` alone on a new thread with the given stack size and waits for it. An exception
// leaving `body` is the thread's abnormal end.
[[nodiscard]] std::expected<AppContext, ContextThreadError> run_context_thread(
    std::function<AppContext()> body, std::size_t stack_size);

// Runs run_generated_context_thread on a new thread with the given stack size and waits for it.
[[nodiscard]] std::expected<AppContext, ContextThreadError> build_context_on_thread(
    AssetTable assets, std::size_t stack_size = kContextThreadStackSize);

// build_context_on_thread, writing the error's line to standard error and exiting with 101.
[[nodiscard]] AppContext build_context_or_exit(AssetTable assets);

}  // namespace quillora
