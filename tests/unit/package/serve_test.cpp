#include "common/utf8.hpp"
#include "package/serve.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixture_table.hpp"

namespace quillora {
namespace {

namespace fs = std::filesystem;

std::string fixture_file(const std::string& relative) {
  std::string data = testing::site_file(relative);
  EXPECT_FALSE(data.empty()) << relative;
  return data;
}

std::string body_of(const ServedAsset& served) { return {served.body.begin(), served.body.end()}; }

TEST(ServeAsset, RequestTable) {
  const AssetTable table = testing::fixture_asset_table();
  const std::string entry = "index.html";
  struct Row {
    const char* request;
    const char* served_file;  // fixture file whose bytes come back
    const char* content_type;
  };
  const Row rows[] = {
      {"/", "index.html", "text/html"},
      {"", "index.html", "text/html"},
      {"/index.html", "index.html", "text/html"},
      {"/index.html/", "index.html", "text/html"},
      {"/dashboard", "index.html", "text/html"},
      {"/activity", "index.html", "text/html"},
      {"/login", "index.html", "text/html"},
      {"/dashboard/", "index.html", "text/html"},
      {"/INDEX.HTML", "index.html", "text/html"},
      {"/about", "about.html", "text/html"},
      {"/docs", "docs/index.html", "text/html"},
      {"/docs/", "docs/index.html", "text/html"},
      {"/assets/icons/router.svg", "assets/icons/router.svg", "image/svg+xml"},
      {"/assets%2Ficons%2Frouter.svg", "assets/icons/router.svg", "image/svg+xml"},
      {"/assets%2ficons%2frouter.svg", "assets/icons/router.svg", "image/svg+xml"},
      {"/assets\\icons\\router.svg", "assets/icons/router.svg", "image/svg+xml"},
      {"/assets%5Cicons%5Crouter.svg", "assets/icons/router.svg", "image/svg+xml"},
      {"/./assets/./icons//router.svg", "assets/icons/router.svg", "image/svg+xml"},
      {"/assets/icons/signature.svg", "assets/icons/signature.svg", "image/svg+xml"},
      {"/chunk-SMALL001.js?v=3&x=%20", "chunk-SMALL001.js", "text/javascript"},
      {"/chunk-SMALL001.js#frag", "chunk-SMALL001.js", "text/javascript"},
      {"/main-TESTMAIN.js", "main-TESTMAIN.js", "text/javascript"},
      {"/styles-TEST0001.css", "styles-TEST0001.css", "text/css"},
      {"/data.json", "data.json", "application/json"},
      {"/caf%C3%A9.json", "caf\xC3\xA9.json", "application/json"},
      {"/assets/logo/logo.png", "assets/logo/logo.png", "image/png"},
      {"/media/icons-ABCD1234.woff2", "media/icons-ABCD1234.woff2", "application/font-woff"},
      {"/media/icons-ABCD1234.woff", "media/icons-ABCD1234.woff", "application/font-woff"},
      {"/media/icons-ABCD1234.ttf", "media/icons-ABCD1234.ttf", "application/font-sfnt"},
      {"/assets/text-font.otf", "assets/text-font.otf", "application/font-sfnt"},
      {"/media/icons-ABCD1234.eot", "media/icons-ABCD1234.eot", "text/html"},
      {"/text.png", "text.png", "text/html"},
      // ".." stays in the key, so nothing above the root is reachable: the entry page answers,
      // typed by the requested path.
      {"/assets/../index.html", "index.html", "text/html"},
      {"/assets/../data.json", "index.html", "application/json"},
      {"/../../etc/passwd", "index.html", "text/html"},
      {"/assets\\..\\styles-TEST0001.css", "index.html", "text/css"},
      {"/%2e%2e/data.json", "index.html", "application/json"},
      // Invalid UTF-8 escapes become U+FFFD and find nothing.
      {"/%FF%FE", "index.html", "text/html"},
      {"/caf%E9.json", "index.html", "application/json"},
      {"/%C3", "index.html", "text/html"},
      {"/missing.js", "index.html", "text/javascript"},
      {"/%zz", "index.html", "text/html"},
  };
  for (const auto& row : rows) {
    const ServedAsset served = serve_asset(table, row.request);
    EXPECT_EQ(served.status, 200) << "request: " << row.request;
    EXPECT_EQ(served.content_type, row.content_type) << "request: " << row.request;
    EXPECT_EQ(body_of(served), fixture_file(row.served_file)) << "request: " << row.request;
  }
}

TEST(ServeAsset, PngComesBackWithItsExactLength) {
  const AssetTable table = testing::fixture_asset_table();
  const std::string png = fixture_file("assets/logo/logo.png");
  const ServedAsset served = serve_asset(table, "/assets/logo/logo.png");
  EXPECT_EQ(served.content_type, "image/png");
  EXPECT_EQ(served.body.size(), png.size());
}

TEST(ServeAsset, EntryPageIsServedByteForByte) {
  const AssetTable table = testing::fixture_asset_table();
  const std::string page = fixture_file("index.html");
  ASSERT_NE(page.find("\xE2\x80\x94"), std::string::npos);  // holds a non-ASCII character
  EXPECT_EQ(body_of(serve_asset(table, "/")), page);
}

AssetTable with_damaged(const AssetTable& fixture, std::vector<AssetEntry>& storage,
                        std::string_view key) {
  storage.assign(fixture.entries().begin(), fixture.entries().end());
  for (auto& entry : storage) {
    if (entry.key == key) entry.value = entry.value.substr(0, entry.value.size() / 2);
  }
  return AssetTable(storage, fixture.script_hashes());
}

TEST(ServeAsset, CutStreamFallsBackToTheEntryPage) {
  const AssetTable fixture = testing::fixture_asset_table();
  std::vector<AssetEntry> storage;
  const AssetTable table = with_damaged(fixture, storage, "/main-TESTMAIN.js");
  const ServedAsset served = serve_asset(table, "/main-TESTMAIN.js");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(body_of(served), fixture_file("index.html"));
  EXPECT_EQ(served.content_type, "text/javascript");
}

TEST(ServeAsset, MissingOrDamagedEntryPageIs500) {
  const AssetTable fixture = testing::fixture_asset_table();
  std::vector<AssetEntry> storage;
  const AssetTable damaged = with_damaged(fixture, storage, "/index.html");
  EXPECT_EQ(serve_asset(damaged, "/dashboard").status, 500);
  EXPECT_EQ(serve_asset(damaged, "/").status, 500);
  EXPECT_EQ(serve_asset(damaged, "/data.json").status, 200);  // other entries still served
  EXPECT_EQ(serve_asset(AssetTable{}, "/").status, 500);
  EXPECT_TRUE(serve_asset(AssetTable{}, "/").body.empty());
}

TEST(ServeAsset, HtmlIsReadAsUtf8Text) {
  // Any other entry is served as stored; an .html entry with an invalid byte gets U+FFFD.
  const AssetTable table = testing::fixture_asset_table();
  const ServedAsset served = serve_asset(table, "/broken");
  EXPECT_EQ(served.content_type, "text/html");
  EXPECT_EQ(body_of(served), "<p>bad \xEF\xBF\xBD byte</p>\n");
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  struct Row {
    std::string in;
    std::string out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Row rows[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xFF", r},
      {"\xE2\x82x", r + "x"},
      {"\xE2\x82", r},
      {"\xC0\xAF", r + r},
      {"\xED\xA0\x80", r + r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\xF0\x9F\x98", r},
      {"\x80\x80", r + r},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& row : rows) EXPECT_EQ(utf8_lossy(row.in), row.out) << "input: " << row.in;
}

TEST(PercentDecode, DecodesValidEscapesOnly) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      {"/a%20b", "/a b"},     {"%41%42", "AB"},        {"%", "%"},
      {"%4", "%4"},           {"%zz", "%zz"},          {"%%41", "%A"},
      {"%C3%A9", "\xC3\xA9"}, {"%FF", "\xEF\xBF\xBD"}, {"a%2Fb", "a/b"},
  };
  for (const auto& row : rows) EXPECT_EQ(percent_decode_lossy(row.in), row.out) << row.in;
}

TEST(AssetKey, NormalisesSeparatorsAndDots) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      {"index.html", "/index.html"},
      {"a/b", "/a/b"},
      {"a\\b", "/a/b"},
      {"./a/./b/.", "/a/b"},
      {"a//b/", "/a/b"},
      {"a/../b", "/a/../b"},
      {"", "/"},
      {".", "/"},
      {"a/.b", "/a/.b"},
  };
  for (const auto& row : rows) EXPECT_EQ(asset_key(row.in), row.out) << row.in;
}

}  // namespace
}  // namespace quillora
