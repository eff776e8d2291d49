/*
 * Records, under a mutex, the environment variables the process sets for itself, in a list that is
 * never freed. user_launch_context unsets each of them in every context it creates, so launched
 * programs get only the user's environment.
 */
#include "shell/own_environment.hpp"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "shell/windowing.hpp"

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
  // A name that is already set, even to an empty value, is left alone and not recorded, so it is
  // never unset at launch.
  if (std::getenv(name)) return;
  ::setenv(name, value, 1);
  own.names.emplace_back(name);
}

GObjectPtr<GAppLaunchContext> user_launch_context() {
  Windowing* windowing = loaded_windowing();
  GObjectPtr<GAppLaunchContext> context(windowing ? windowing->launch_context()
                                                  : g_app_launch_context_new());
  OwnNames& own = own_names();
  std::lock_guard lock(own.mutex);
  for (const auto& name : own.names) g_app_launch_context_unsetenv(context.get(), name.c_str());
  return context;
}

}  // namespace quillora::shell
