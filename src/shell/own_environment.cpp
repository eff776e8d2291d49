#include "shell/own_environment.hpp"

#include <gdk/gdk.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace quillora::shell {
namespace {

struct OwnNames {
  std::mutex mutex;
  std::vector<std::string> names;
};

OwnNames& own_names() {
  static auto* names = new OwnNames();  // read until the last launch, never destroyed
  return *names;
}

}  // namespace

void set_own_environment(const char* name, const char* value) {
  OwnNames& own = own_names();
  std::lock_guard lock(own.mutex);
  if (std::getenv(name)) return;
  ::setenv(name, value, 1);
  own.names.emplace_back(name);
}

GObjectPtr<GAppLaunchContext> user_launch_context() {
  GdkDisplay* display = gdk_display_get_default();
  GObjectPtr<GAppLaunchContext> context(
      display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display))
              : g_app_launch_context_new());
  OwnNames& own = own_names();
  std::lock_guard lock(own.mutex);
  for (const auto& name : own.names) g_app_launch_context_unsetenv(context.get(), name.c_str());
  return context;
}

}  // namespace quillora::shell
