// The module loader against files beside this test, replaced as a package upgrade replaces them.

#include "common/module_file.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/descriptors.hpp"

namespace quillora {
namespace {

namespace fs = std::filesystem;

// Returns the directory of the running test binary. readlink does not terminate the text, so its
// returned length sets the string size.
fs::path here() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  return fs::path(std::string(exe, static_cast<std::size_t>(n))).parent_path();
}

// The lines of /proc/self/maps that name `part`.
int mappings_of(const std::string& part) {
  // Counts every mapping line, so a library mapped as several segments counts more than once.
  std::ifstream in("/proc/self/maps");
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find(part) != std::string::npos) ++n;
  return n;
}

// The loaded fixture's version; the check the loader runs.
struct Fixture {
  std::string version;
  // The check passed to load. A file without ql_fixture_version is refused with a message;
  // otherwise the version it reports is recorded.
  std::expected<void, std::string> operator()(void* handle, const std::string& path) {
    auto get = reinterpret_cast<const char* (*)()>(::dlsym(handle, "ql_fixture_version"));
    if (!get) return std::unexpected(path + " is not the fixture");
    version = get();
    return {};
  }
};

class ModuleFileTest : public ::testing::Test {
 protected:
  const std::string name = "module-file-test.so";  // this test's own file name
  const fs::path installed = here() / name;
  // Removing the file before and after each test keeps a test from seeing a file installed by
  // another.
  void SetUp() override { fs::remove(installed); }
  void TearDown() override { fs::remove(installed); }
  // As dpkg does: the new file is written beside and renamed over the old one.
  void install(const std::string& build) {
    const fs::path staged = here() / (name + ".dpkg-new");
    fs::copy_file(here() / ("module-file-fixture-" + build + ".so"), staged,
                  fs::copy_options::overwrite_existing);
    // rename swaps the name in one step, and whoever still holds the old file keeps its contents.
    fs::rename(staged, installed);
  }
};

TEST_F(ModuleFileTest, AfterAnUpgradeAnUnloadedModuleLoadsAgainFromTheFileItStartedWith) {
  install("1");
  ModuleFile module(name, "none", "the fixture");
  ASSERT_TRUE(module.open().has_value());
  // Taken after open(), so the module's own descriptor to the first build is part of the count
  // that each round must return to.
  const auto opened = testing::open_descriptors();
  install("2");
  for (int round = 0; round < 5; ++round) {
    Fixture check;
    auto handle = module.load(std::ref(check));
    ASSERT_TRUE(handle.has_value()) << handle.error();
    EXPECT_EQ(check.version, "1") << "round " << round;
    // While loaded, the mappings name the replaced file as deleted, showing that the build came
    // from the file held since open().
    EXPECT_GT(mappings_of(name + " (deleted)"), 0) << "round " << round;
    module.unload();
    // Unload removes every mapping of the file.
    EXPECT_EQ(mappings_of(name), 0) << "round " << round;
    EXPECT_EQ(testing::open_descriptors(), opened) << "round " << round;
  }
}

TEST_F(ModuleFileTest, AFileThatFailsToLoadIsClosedAndTheNextLoadTakesTheFileOnDisk) {
  std::ofstream(installed) << "not an ELF object";
  ModuleFile module(name, "none", "the fixture");
  const auto before = testing::open_descriptors();
  ASSERT_TRUE(module.open().has_value());
  Fixture check;
  auto failed = module.load(std::ref(check));
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("cannot load " + installed.string()), std::string::npos)
      << failed.error();
  // The failed load also closed what open() took, so the descriptors match the count from before
  // open().
  EXPECT_EQ(testing::open_descriptors(), before);
  // Unchanged, it is refused without being opened again.
  EXPECT_EQ(module.load(std::ref(check)).error(), failed.error());
  EXPECT_EQ(testing::open_descriptors(), before);
  // Once a different file is installed, the next load reads it and succeeds.
  install("1");
  auto loaded = module.load(std::ref(check));
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(check.version, "1");
  module.unload();
}

}  // namespace
}  // namespace quillora
