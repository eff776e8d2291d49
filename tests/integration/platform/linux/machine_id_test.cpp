// The machine id files as the platform reads them: bounded, form-checked, first usable file wins.

#include "platform/machine_id.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quillora {
namespace {

namespace fs = std::filesystem;

class MachineIdFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ql-machine-id-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path file(const std::string& name, const std::string& content) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  fs::path dir_;
};

constexpr const char* kId = "3d1219c7c4c5404aaa1f6d2a48adfda4";

TEST_F(MachineIdFilesTest, OnlyASmallTextOfThirtyTwoHexDigitsIsAMachineId) {
  struct Row {
    const char* name;
    std::string content;
    std::string error;  // empty: accepted as stored
  } rows[] = {
      {"systemd's form", std::string(kId) + "\n", ""},
      {"white space around", std::string("  ") + kId + " \r\n", ""},
      {"upper-case digits", "3D1219C7C4C5404AAA1F6D2A48ADFDA4", ""},
      {"empty", "", "empty"},
      {"only white space", " \n\t", "empty"},
      {"one digit short", std::string(kId).substr(1) + "\n", "not a machine id"},
      {"not hexadecimal", "zd1219c7c4c5404aaa1f6d2a48adfda4\n", "not a machine id"},
      {"two ids", std::string(kId) + "\n" + kId + "\n", "not a machine id"},
      {"systemd before first boot", "uninitialized\n", "not a machine id"},
      {"a large file", std::string(kId) + std::string(1 << 20, ' '), "not a machine id"},
  };
  for (const auto& row : rows) {
    const fs::path path = file("machine-id", row.content);
    auto id = platform::make_machine_id_source({path})->read();
    if (row.error.empty()) {
      ASSERT_TRUE(id.has_value()) << row.name << ": " << id.error();
      EXPECT_EQ(*id, row.content) << row.name;
    } else {
      ASSERT_FALSE(id.has_value()) << row.name;
      EXPECT_EQ(id.error(), path.string() + ": " + row.error) << row.name;
    }
  }
}

TEST_F(MachineIdFilesTest, AnEndlessDeviceIsRefusedAndTheNextFileIsRead) {
  const fs::path good = file("dbus-machine-id", std::string(kId) + "\n");
  auto id =
      platform::make_machine_id_source({"/dev/zero", "/nonexistent/machine-id", good})->read();
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_EQ(*id, std::string(kId) + "\n");

  auto none = platform::make_machine_id_source({"/dev/zero", "/nonexistent/machine-id"})->read();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(),
            "/dev/zero: not a machine id; /nonexistent/machine-id: No such file or directory");
}

}  // namespace
}  // namespace quillora
