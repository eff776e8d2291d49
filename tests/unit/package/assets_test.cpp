#include "package/assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "fixture_table.hpp"
#include "packing.hpp"

namespace quillora {
namespace {

namespace fs = std::filesystem;

std::string fixture_file(const std::string& relative) {
  std::string data = testing::site_file(relative);
  EXPECT_FALSE(data.empty()) << relative;
  return data;
}

std::string as_string(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

TEST(Brotli, RoundTripAcrossWindowBoundaries) {
  const std::size_t sizes[] = {0, 1, 4095, 4096, 4097, 8192, 100'003};
  for (std::size_t size : sizes) {
    for (const std::string& plain : {random_bytes(size, 7), std::string(size, 'q')}) {
      auto packed = tools::brotli_compress(plain);
      ASSERT_TRUE(packed) << "size: " << size;
      auto unpacked = brotli_decompress(*packed);
      ASSERT_TRUE(unpacked) << "size: " << size;
      EXPECT_EQ(as_string(*unpacked), plain) << "size: " << size;
    }
  }
}

TEST(Brotli, DamagedStreamsGiveNothing) {
  const std::string plain = random_bytes(20'000, 3);
  const std::string packed = tools::brotli_compress(plain).value();
  struct Row {
    const char* what;
    std::string stream;
  };
  const Row rows[] = {
      {"empty", ""},
      {"cut in half", packed.substr(0, packed.size() / 2)},
      {"last byte missing", packed.substr(0, packed.size() - 1)},
      {"trailing garbage", packed + "xyz"},
      {"not brotli", std::string("\xFF\xFF\xFF\xFF not a stream", 18)},
  };
  for (const auto& row : rows) {
    EXPECT_FALSE(brotli_decompress(row.stream).has_value()) << row.what;
  }
}

TEST(AssetTable, GeneratedFromTheFixtureFolderSortedAndCompressed) {
  const AssetTable table = testing::fixture_asset_table();
  std::vector<std::string> keys;
  for (const auto& entry : table.entries()) keys.emplace_back(entry.key);
  const std::vector<std::string> expected = {
      "/about.html",
      "/assets/icons/router.svg",
      "/assets/icons/signature.svg",
      "/assets/logo/logo.png",
      "/assets/text-font.otf",
      "/broken.html",
      "/caf\xC3\xA9.json",
      "/chunk-SMALL001.js",
      "/data.json",
      "/docs/index.html",
      "/index.html",
      "/main-TESTMAIN.js",
      "/media/icons-ABCD1234.eot",
      "/media/icons-ABCD1234.ttf",
      "/media/icons-ABCD1234.woff",
      "/media/icons-ABCD1234.woff2",
      "/styles-TEST0001.css",
      "/text.png",
  };
  EXPECT_EQ(keys, expected);
  for (const auto& key : expected) {
    const AssetEntry* entry = nullptr;
    for (const auto& e : table.entries()) {
      if (e.key == key) entry = &e;
    }
    ASSERT_NE(entry, nullptr);
    const std::string plain = fixture_file(key.substr(1));
    auto unpacked = brotli_decompress(entry->value);
    ASSERT_TRUE(unpacked) << "key: " << key;
    EXPECT_EQ(as_string(*unpacked), plain) << "key: " << key;
    EXPECT_NE(entry->value, plain) << "stored uncompressed: " << key;
  }
}

TEST(AssetTable, GetIsExactAndCaseSensitive) {
  const AssetTable table = testing::fixture_asset_table();
  struct Row {
    std::string key;
    bool found;
  };
  const Row rows[] = {
      {"/index.html", true},
      {"/INDEX.HTML", false},
      {"index.html", false},
      {"/index.html/", false},
      {"/index.htm", false},
      {"//index.html", false},
      {"/", false},
      {"", false},
      {std::string("/index.html\0", 12), false},
      {"/docs/index.html", true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(table.get(row.key).has_value(), row.found) << "key: " << row.key;
    EXPECT_EQ(table.contains(row.key), row.found) << "key: " << row.key;
  }
  EXPECT_EQ(as_string(table.get("/data.json").value()), fixture_file("data.json"));
}

TEST(AssetTable, DamagedEntryReadsAsAbsent) {
  const AssetTable fixture = testing::fixture_asset_table();
  std::vector<AssetEntry> entries(fixture.entries().begin(), fixture.entries().end());
  for (auto& entry : entries) {
    if (entry.key == "/data.json") entry.value = entry.value.substr(0, entry.value.size() - 2);
  }
  const AssetTable table(entries, fixture.script_hashes());
  EXPECT_FALSE(table.get("/data.json").has_value());
  EXPECT_TRUE(table.contains("/data.json"));
  EXPECT_TRUE(table.get("/about.html").has_value());
}

TEST(AssetTableDeathTest, UnsortedEntriesAreABrokenInvariant) {
  const AssetEntry entries[] = {{"/b", ""}, {"/a", ""}};
  EXPECT_EXIT(AssetTable(entries, {}), ::testing::ExitedWithCode(101), "not strictly sorted");
  const AssetEntry duplicate[] = {{"/a", ""}, {"/a", ""}};
  EXPECT_EXIT(AssetTable(duplicate, {}), ::testing::ExitedWithCode(101), "not strictly sorted");
}

TEST(ScriptHashList, OneQuotedSha256PerScriptInPathOrder) {
  const AssetTable table = testing::fixture_asset_table();
  // Computed with `openssl dgst -sha256 -binary <file> | base64`.
  const char* expected[] = {
      "'sha256-ogmL2SsQv4uBbSS3VWsc6MSah50TBIkGXvEFHBfgQvY='",  // /chunk-SMALL001.js
      "'sha256-4mVBl9GCDRFroi+xjLqPjc0o05LqkhQOSpEkvnap0Ko='",  // /main-TESTMAIN.js
  };
  ASSERT_EQ(table.script_hashes().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(table.script_hashes()[i].kind, CspHashKind::Script);
    EXPECT_EQ(table.script_hashes()[i].text, expected[i]) << i;
  }
}

TEST(ScriptHashList, DigestOfKnownInput) {
  // SHA-256("abc"), standard base64 with its closing "=".
  EXPECT_EQ(tools::csp_sha256("abc").value(),
            "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  EXPECT_EQ(tools::pack_file("/a.css", "x").value().script_hash, "");
  EXPECT_NE(tools::pack_file("/a.js", "x").value().script_hash, "");
}

TEST(GeneratedAssetTable, HoldsAnEntryPage) {
  const AssetTable table = generated_asset_table();
  auto page = table.get("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(as_string(*page).find("<title>quillora Vumo</title>"), std::string::npos);
}

}  // namespace
}  // namespace quillora
