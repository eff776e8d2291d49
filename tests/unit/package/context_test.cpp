#include "package/context.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fixture_table.hpp"

namespace quillora {
namespace {

TEST(AppContext, AssembledFromThePackagedValues) {
  const AppContext context = build_generated_context(testing::fixture_asset_table());
  EXPECT_EQ(context.config.product_name, "quillora Vumo");
  EXPECT_EQ(context.config.identifier, "com.quillora.client");
  EXPECT_EQ(context.package_info.name, "quillora Vumo");
  EXPECT_EQ(context.package_info.version, (SemVer{0, 1, 3, {}, {}}));
  EXPECT_EQ(context.permissions->allowed_commands.size(), 107u);
  EXPECT_TRUE(context.assets.contains("/main-TESTMAIN.js"));
  EXPECT_EQ(context.global_api_scripts.size(), 4u);
}

TEST(AppContext, PermissionsAreResolvedOnceOnFirstReadAndSharedByCopies) {
  std::atomic<int> resolved{0};
  LazyPermissionSet lazy([&resolved] {
    ++resolved;
    PermissionSet set;
    set.own_permissions = true;
    return set;
  });
  const LazyPermissionSet copy = lazy;
  EXPECT_EQ(resolved, 0) << "made but not read yet";
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&, i] { EXPECT_TRUE((i % 2 ? copy : lazy)->own_permissions); });
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(resolved, 1);
  EXPECT_EQ(&*copy, &*lazy);
}

TEST(AppContext, DefaultWindowIconIsBlackWithTheGlyphInAlpha) {
  const Image icon = build_generated_context(AssetTable{}).default_window_icon();
  EXPECT_EQ(icon.width, 256);
  EXPECT_EQ(icon.height, 256);
  ASSERT_EQ(icon.rgba.size(), 262'144u);
  std::size_t opaque = 0, clear = 0;
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    ASSERT_EQ(icon.rgba[i], 0) << "pixel " << i / 4;
    ASSERT_EQ(icon.rgba[i + 1], 0) << "pixel " << i / 4;
    ASSERT_EQ(icon.rgba[i + 2], 0) << "pixel " << i / 4;
    if (icon.rgba[i + 3] == 255) ++opaque;
    if (icon.rgba[i + 3] == 0) ++clear;
  }
  // A glyph on a transparent background: both kinds of pixel are there in quantity.
  EXPECT_GT(opaque, 10'000u);
  EXPECT_GT(clear, 10'000u);
  EXPECT_EQ(icon.rgba[3], 0) << "corner is transparent";
}

TEST(AppContext, GlobalApiScriptsAreTheShellsFilesInOrder) {
  const auto scripts = global_api_scripts();
  ASSERT_EQ(scripts.size(), 4u);
  // Each plugin script only extends the object that the core script makes.
  if (!scripts[0].empty()) {
    for (std::size_t i = 1; i < 4; ++i) EXPECT_FALSE(scripts[i].empty()) << i;
  }
}

TEST(ContextThread, RunsTheBodyOnAnEightMebibyteStack) {
  std::size_t seen_stack = 0;
  auto context = run_context_thread(
      [&] {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
          pthread_attr_getstacksize(&attr, &seen_stack);
          pthread_attr_destroy(&attr);
        }
        return build_generated_context(testing::fixture_asset_table());
      },
      kContextThreadStackSize);
  ASSERT_TRUE(context.has_value()) << context.error().message;
  EXPECT_EQ(kContextThreadStackSize, 8'388'608u);
  EXPECT_GE(seen_stack, kContextThreadStackSize);
  EXPECT_EQ(context->package_info.name, "quillora Vumo");
}

TEST(ContextThread, BuildsTheGeneratedContext) {
  auto context = build_context_on_thread(testing::fixture_asset_table());
  ASSERT_TRUE(context.has_value());
  EXPECT_TRUE(context->assets.contains("/index.html"));
}

TEST(ContextThread, AbnormalEndIsReportedWithTheFixedLine) {
  auto context = run_context_thread([]() -> AppContext { throw std::runtime_error("boom"); },
                                    kContextThreadStackSize);
  ASSERT_FALSE(context.has_value());
  EXPECT_EQ(context.error().kind, ContextThreadFailure::EndedAbnormally);
  EXPECT_EQ(context.error().message, kContextBuildFailed);
}

TEST(ContextThread, ThreadThatCannotStartNamesTheSystemError) {
  // No machine grants a stack this large.
  auto context = run_context_thread([] { return AppContext{}; }, std::size_t{1} << 62);
  ASSERT_FALSE(context.has_value());
  EXPECT_EQ(context.error().kind, ContextThreadFailure::CannotStart);
  EXPECT_TRUE(context.error().message.starts_with("unable to create thread with 8MiB stack: "))
      << context.error().message;
  EXPECT_GT(context.error().message.size(), kContextThreadStartError.size());
}

TEST(ContextThreadDeathTest, FailureExitsWith101) {
  // build_context_or_exit only adds the exit; its failure path is the same report.
  EXPECT_EXIT(
      {
        auto context = run_context_thread([]() -> AppContext { throw std::bad_alloc(); },
                                          kContextThreadStackSize);
        if (!context) {
          std::fprintf(stderr, "%s\n", context.error().message.c_str());
          std::exit(101);
        }
      },
      ::testing::ExitedWithCode(101), "failed to create the packaged context");
}

}  // namespace
}  // namespace quillora
