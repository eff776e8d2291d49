// The EDID decoder against the edid-decode tool, for every EDID block among the fixtures.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "sensors/monitor/monitor_info.hpp"
#include "support/run_command.hpp"

namespace quillora {
namespace {

namespace fs = std::filesystem;

using quillora::testing::run;

bool have_edid_decode() { return std::system("command -v edid-decode >/dev/null 2>&1") == 0; }

// What edid-decode says of the identity fields.
struct Decoded {
  std::string manufacturer, name, serial_text;
  std::optional<unsigned long> model, serial;
  std::optional<unsigned> week, year;
};

std::string quoted(const std::string& rest) {
  auto first = rest.find('\'');
  auto last = rest.rfind('\'');
  return first == std::string::npos || last == first ? rest
                                                     : rest.substr(first + 1, last - first - 1);
}

Decoded parse(const std::string& output) {
  Decoded d;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    auto start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    std::string_view text(line);
    text.remove_prefix(start);
    auto value = [&](std::string_view key) { return std::string(text.substr(key.size())); };
    if (text.starts_with("Manufacturer: "))
      d.manufacturer = value("Manufacturer: ");
    else if (text.starts_with("Model: "))
      d.model = std::stoul(value("Model: "));
    else if (text.starts_with("Serial Number: "))
      d.serial = std::stoul(value("Serial Number: "));
    else if (text.starts_with("Display Product Name: "))
      d.name = quoted(value("Display Product Name: "));
    else if (text.starts_with("Display Product Serial Number: "))
      d.serial_text = quoted(value("Display Product Serial Number: "));
    else if (text.starts_with("Made in: week ")) {
      unsigned week = 0, year = 0;
      if (std::sscanf(line.c_str() + start, "Made in: week %u of %u", &week, &year) == 2)
        d.week = week, d.year = year;
    } else if (text.starts_with("Made in: ")) {
      d.week = 0;
      d.year = static_cast<unsigned>(std::stoul(value("Made in: ")));
    } else if (text.starts_with("Model year: ")) {
      d.week = 255;
      d.year = static_cast<unsigned>(std::stoul(value("Model year: ")));
    }
  }
  return d;
}

std::vector<fs::path> edid_fixtures() {
  std::vector<fs::path> files;
  for (const auto& entry :
       fs::recursive_directory_iterator(fs::path(QL_FIXTURES_DIR) / "monitor")) {
    if (entry.is_symlink() || !entry.is_regular_file() || entry.path().filename() != "edid")
      continue;
    if (entry.file_size() >= 128) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EdidDecodeCrossCheck, EveryFixtureAgrees) {
  if (!have_edid_decode())
    GTEST_SKIP() << "edid-decode is not installed (Debian package edid-decode)";
  auto files = edid_fixtures();
  ASSERT_GE(files.size(), 8u)
      << "fixture trees missing; run tests/fixtures/monitor/make_fixtures.py";
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    Decoded tool = parse(run("edid-decode '" + file.string() + "' 2>&1"));
    platform::DisplayMonitor monitor;
    monitor.edid = read_bytes(file);
    MonitorInfo ours = build_monitor_info(monitor);

    EXPECT_EQ(ours.manufacturerId, tool.manufacturer);
    ASSERT_TRUE(tool.model.has_value());
    EXPECT_EQ(std::stoul(ours.productCode, nullptr, 16), *tool.model);
    if (!tool.serial_text.empty()) {
      EXPECT_EQ(ours.serialNumber, tool.serial_text);
    } else if (tool.serial) {
      EXPECT_EQ(std::stoul(ours.serialNumber, nullptr, 16), *tool.serial);
    } else {
      EXPECT_EQ(ours.serialNumber, "");
    }
    ASSERT_TRUE(tool.year.has_value());
    EXPECT_EQ(ours.manufactureYear, tool.year);
    EXPECT_EQ(ours.manufactureWeek, tool.week);
    EXPECT_EQ(ours.monitorName, tool.name);
  }
}

}  // namespace
}  // namespace quillora
