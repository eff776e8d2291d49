// What the program sets for its own toolkit stays out of what it launches; what the user set
// stays in.
#include "shell/own_environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillora::shell {
namespace {

const char* launched_value(GAppLaunchContext* context, const char* name) {
  static thread_local std::string value;
  gchar** env = g_app_launch_context_get_environment(context);
  const gchar* found = g_environ_getenv(env, name);
  const bool present = found != nullptr;
  value = present ? found : "";
  g_strfreev(env);
  return present ? value.c_str() : nullptr;
}

TEST(OwnEnvironment, LaunchesGetTheUsersEnvironmentWithoutWhatTheProgramSetForItself) {
  ::unsetenv("QL_OWN_TEST_UNSET");
  ::setenv("QL_OWN_TEST_USER", "users-value", 1);
  ::setenv("QL_OWN_TEST_OTHER", "kept", 1);
  set_own_environment("QL_OWN_TEST_UNSET", "ours");
  set_own_environment("QL_OWN_TEST_USER", "ours");
  // This process runs with both.
  EXPECT_STREQ(std::getenv("QL_OWN_TEST_UNSET"), "ours");
  EXPECT_STREQ(std::getenv("QL_OWN_TEST_USER"), "users-value");

  const GObjectPtr<GAppLaunchContext> context = user_launch_context();
  EXPECT_EQ(launched_value(context.get(), "QL_OWN_TEST_UNSET"), nullptr);
  EXPECT_STREQ(launched_value(context.get(), "QL_OWN_TEST_USER"), "users-value");
  EXPECT_STREQ(launched_value(context.get(), "QL_OWN_TEST_OTHER"), "kept");
}

}  // namespace
}  // namespace quillora::shell
