#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "child_process.hpp"

namespace {

using nlohmann::json;
using quillora::testing::ChildProcess;
using namespace std::chrono_literals;

bool in_session() { return std::getenv("DISPLAY") && std::getenv("DBUS_SESSION_BUS_ADDRESS"); }

class RunningProgram {
 public:
  explicit RunningProgram(std::vector<std::string> extra_args = {}) {
    close_file_ = std::filesystem::temp_directory_path() /
                  ("ql-app-close-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::remove(close_file_);
    std::vector<std::string> argv{QL_APP_HARNESS};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    child_ = std::make_unique<ChildProcess>(argv, std::map<std::string, std::string>{
                                                      {"QL_APP_TEST_CLOSE_FILE", close_file_.string()}});
  }
  ~RunningProgram() { std::filesystem::remove(close_file_); }

  // Reads the page's reports until `name` has arrived; false on time-out.
  bool read_until(const std::string& name, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!reports.contains(name)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      auto line = child_->read_line(left);
      if (!line) return false;
      auto report = json::parse(*line, nullptr, false);
      if (report.is_object() && report.contains("name")) reports[report["name"]].push_back(report);
    }
    return true;
  }

  int close_window_and_wait() {
    std::ofstream(close_file_) << "close\n";
    auto code = child_->wait(15s);
    return code ? *code : -1000;
  }

  std::string stderr_text() const { return child_->stderr_text(); }
  std::map<std::string, std::vector<json>> reports;

 private:
  static inline int counter_ = 0;
  std::filesystem::path close_file_;
  std::unique_ptr<ChildProcess> child_;
};

int second_start(const std::vector<std::string>& args) {
  std::vector<std::string> argv{QL_APP_HARNESS};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess second(argv, {});
  auto code = second.wait(15s);
  return code ? *code : -1000;
}

TEST(Program, PageCallsTheCommandsSecondStartsRouteDeepLinksAndClosingEndsTheProcess) {
  if (!in_session()) GTEST_SKIP() << "needs scripts/with-session (Xvfb and a session bus)";
  RunningProgram program;
  ASSERT_TRUE(program.read_until("ready", 60s)) << program.stderr_text();
  auto& r = program.reports;

  struct Row {
    const char* name;
    bool ok;
    json value;  // null: only the kind of value is checked below
  } rows[] = {
      {"get_activity_log", true, json::array()},
      {"get_detected_office", true, nullptr},
      {"is_authenticated", true, false},
      {"start_oauth without provider", false, "command start_oauth missing required key provider"},
      {"one character off", false, "Command get_network_infos not found"},
      {"window close", false, "Command plugin:window|close not allowed by ACL"},
      {"logout", true, nullptr},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(r.contains(row.name)) << row.name;
    EXPECT_EQ(r[row.name][0]["ok"], row.ok) << row.name;
    EXPECT_EQ(r[row.name][0]["value"], row.value) << row.name;
  }
  // The sensors refreshed inside setup, before any page existed.
  EXPECT_TRUE(r["get_monitor_info"][0]["ok"]);
  EXPECT_TRUE(r["get_monitor_info"][0]["value"].is_array());
  EXPECT_TRUE(r["get_network_info"][0]["ok"]);
  EXPECT_TRUE(r["get_network_info"][0]["value"].contains("connected"));
  EXPECT_TRUE(r["listen"][0]["value"].is_number());

  // logout announced the signed-out state to the page listener.
  ASSERT_TRUE(program.read_until("event:auth-state-changed", 10s));
  EXPECT_EQ(r["event:auth-state-changed"][0]["value"]["payload"], false);

  // Only a single "quillora-desktop" URL after the program path is a deep link.
  EXPECT_EQ(second_start({"quillora-desktop://auth/callback?code=a", "extra"}), 0);
  EXPECT_EQ(second_start({"https://example.com/auth/callback?code=a"}), 0);
  EXPECT_FALSE(program.read_until("event:auth-error", 1500ms));
  // This one reaches the sign-in callback, which has no sign-in pending and says so.
  EXPECT_EQ(second_start({"quillora-desktop://auth/callback?code=a|b"}), 0);
  ASSERT_TRUE(program.read_until("event:auth-error", 15s)) << program.stderr_text();
  EXPECT_TRUE(r["event:auth-error"][0]["value"]["payload"].is_string());

  EXPECT_EQ(program.close_window_and_wait(), 0) << program.stderr_text();
}

TEST(Program, AUrlOnTheFirstCommandLineNeverReachesTheSignIn) {
  if (!in_session()) GTEST_SKIP() << "needs scripts/with-session (Xvfb and a session bus)";
  RunningProgram program({"quillora-desktop://auth/callback?code=first"});
  ASSERT_TRUE(program.read_until("ready", 60s)) << program.stderr_text();
  EXPECT_FALSE(program.read_until("event:auth-error", 1500ms));
  EXPECT_EQ(program.stderr_text().find("Auth callback error"), std::string::npos);
  EXPECT_EQ(program.close_window_and_wait(), 0);
}

}  // namespace
