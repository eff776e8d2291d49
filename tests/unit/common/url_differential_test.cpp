// The URL parser against Node's URL on texts from a seeded grammar (url_cases.mjs): every
// difference fails, except hosts that the parser refuses for want of IDNA.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "common/url.hpp"
#include "support/run_command.hpp"

namespace quillora {
namespace {

using quillora::testing::run;

std::vector<std::string> segments(std::string_view pathname) {
  std::vector<std::string> out;
  while (pathname.starts_with('/')) {
    pathname.remove_prefix(1);
    const auto slash = pathname.find('/');
    out.emplace_back(pathname.substr(0, slash));
    pathname = slash == std::string_view::npos ? std::string_view() : pathname.substr(slash);
  }
  return out;
}

// Node 20's URL departs from the standard's path state in three ways, each checked narrowly
// (the rest of the URL must agree):
// - "x:/.." or "x://h/.." keeps an empty path, where ".." appends an empty segment ("/");
// - in file URLs ".." does not remove a first segment that merely begins with "C:" ("C:x");
// - a non-special path beginning "//." keeps its "." and ".." segments.
// clang compares std::string with a JSON value only through an explicit conversion.
std::string text(const nlohmann::json& node, const char* key) {
  return node.at(key).get<std::string>();
}

bool node_path_quirk(const Url& ours, const nlohmann::json& node) {
  if (ours.opaque_path) return false;
  const std::string node_path = text(node, "pathname");
  Url as_node = ours;
  as_node.path = segments(node_path);
  if (as_node.href() != text(node, "href")) return false;
  if (ours.path == std::vector<std::string>{""} && node_path.empty()) return true;
  const auto& first = as_node.path.empty() ? std::string() : as_node.path.front();
  if (ours.scheme == "file" && first.size() > 2 && first[1] == ':' &&
      std::vector(as_node.path.begin() + 1, as_node.path.end()) == ours.path)
    return true;
  const auto normalized = parse_url("x:/." + node_path);
  const bool special =
      std::set<std::string>{"ftp", "file", "http", "https", "ws", "wss"}.contains(ours.scheme);
  return !special && node_path.starts_with("//.") && normalized &&
         normalized->pathname() == ours.pathname();
}

TEST(UrlDifferential, AgreesWithNodeOnGeneratedUrls) {
  if (std::string(QL_NODE).empty()) GTEST_SKIP() << "node not found at configure time";
  const std::string script = QL_SOURCE_DIR "/tests/unit/common/url_cases.mjs";
  // QL_URL_SEED explores other seeds; the default one is what runs in the suite.
  const char* seed = std::getenv("QL_URL_SEED");
  const std::string args = std::string(seed && *seed ? seed : "13") + " 4000";
  std::istringstream lines(run(std::string(QL_NODE) + " '" + script + "' " + args));
  std::size_t cases = 0, idna = 0;
  for (std::string line; std::getline(lines, line);) {
    const auto node = nlohmann::json::parse(line);
    const std::string input = text(node, "input");
    const auto ours = parse_url(input);
    ++cases;
    const std::string shown =
        nlohmann::json(input).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    if (!ours && ours.error() == kUrlNeedsIdna) {
      ++idna;
      continue;
    }
    if (!node["ok"].get<bool>()) {
      EXPECT_FALSE(ours.has_value()) << shown << " parsed as " << ours->href() << ", Node fails it";
      continue;
    }
    if (!ours) {
      ADD_FAILURE() << shown << " fails (" << ours.error() << "), Node gives " << node["href"];
      continue;
    }
    // Reading our own serialization again gives it back unchanged.
    const auto again = parse_url(ours->href());
    EXPECT_TRUE(again && again->href() == ours->href()) << shown << " -> " << ours->href();
    if (node_path_quirk(*ours, node)) continue;
    EXPECT_EQ(ours->href(), text(node, "href")) << shown;
    EXPECT_EQ(ours->protocol(), text(node, "protocol")) << shown;
    EXPECT_EQ(ours->hostname(), text(node, "hostname")) << shown;
    EXPECT_EQ(ours->pathname(), text(node, "pathname")) << shown;
    EXPECT_EQ(ours->search(), text(node, "search")) << shown;
  }
  EXPECT_EQ(cases, 4000u) << "the generator did not run through";
  RecordProperty("idna_cases", std::to_string(idna));
}

}  // namespace
}  // namespace quillora
