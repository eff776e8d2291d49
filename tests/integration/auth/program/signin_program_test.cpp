// A whole sign-in inside the running program: start_oauth opens the stand-in's authorization
// page through the desktop's URL handler (a test handler that follows the page and starts the
// program a second time with the callback URL), the running instance exchanges the code, the
// token lands in the keyring and the page hears "auth-completed"; logout removes the token.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "child_process.hpp"
#include "integration/common/standin_process.hpp"
#include "support/desktop_services.hpp"
#include "support/run_command.hpp"

namespace {

using nlohmann::json;
using quillora::testing::ChildProcess;
using quillora::testing::StandIn;
using quillora::testing::TrayView;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using quillora::testing::run;

std::string stored_token() {
  // Looks the token up the way another program would. Standard error is dropped, so a missing item
  // gives an empty string.
  return run("secret-tool lookup service quillora-vumo username refresh-token 2>/dev/null");
}

// Registers `script` as the session's handler of http and https URLs.
void register_browser(const fs::path& script) {
  // Both directories come from the session environment. The .desktop entry hands the URL to the
  // script as its single argument through %u.
  const fs::path data = std::getenv("XDG_DATA_HOME"), config = std::getenv("XDG_CONFIG_HOME");
  fs::create_directories(data / "applications");
  fs::create_directories(config);
  std::ofstream(data / "applications" / "ql-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test browser\nNoDisplay=true\nExec="
      << script.string() << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  // mimeapps.list makes that entry the default for both schemes, so the program's URL opening
  // reaches the script.
  std::ofstream(config / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=ql-test-browser.desktop\n"
         "x-scheme-handler/https=ql-test-browser.desktop\n";
}

// Collects the JSON reports the program writes one per line, grouped by their "name" field in
// order of arrival.
struct Reports {
  std::map<std::string, std::vector<json>> by_name;
  // Reads lines until a report with `name` has arrived. It returns false if the deadline passes or
  // the child's output ends; the deadline covers the whole wait, and each read gets only the time
  // left.
  bool read_until(ChildProcess& child, const std::string& name, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!by_name.contains(name)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      auto line = child.read_line(left);
      if (!line) return false;
      // Parsed without exceptions, so lines that are not JSON objects with a name are skipped.
      auto report = json::parse(*line, nullptr, false);
      if (report.is_object() && report.contains("name")) by_name[report["name"]].push_back(report);
    }
    return true;
  }
  // Throws if no report of that name arrived, so call it only after read_until has seen one.
  const json& first(const std::string& name) { return by_name.at(name).at(0); }
};

TEST(SignInProgram, BrowserSignInStoresTheTokenAndLogoutRemovesIt) {
  // Skips unless a display, a session bus and XDG_DATA_HOME are all present.
  if (!(std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) ||
      !std::getenv("DBUS_SESSION_BUS_ADDRESS") || !std::getenv("XDG_DATA_HOME"))
    GTEST_SKIP() << "needs scripts/with-session (a display, a session bus and gnome-keyring)";
  std::smatch match;
  const std::string origin = QL_BUILT_BACKEND_ORIGIN;
  if (!std::regex_match(origin, match, std::regex(R"(http://127\.0\.0\.1:(\d+))")))
    GTEST_SKIP() << "the program is built for " << origin
                 << "; configure with -DQL_BACKEND_ORIGIN=http://127.0.0.1:PORT";
  StandIn standin(nullptr, std::stoi(match[1]));

  const fs::path dir = quillora::testing::make_temp_dir("ql-signin-program");
  const fs::path script = dir / "browser.sh", opened = dir / "opened.txt";
  const fs::path browser_env = dir / "browser-env.txt";
  // The fake browser logs the URL and its environment. It asks the authorization page for its
  // redirect with curl, then starts the program a second time with that callback.
  std::ofstream(script) << "#!/bin/sh\necho \"$1\" >>" << opened << "\nenv >" << browser_env << "\n"
                        << "callback=$(curl -s -o /dev/null -w '%{redirect_url}' \"$1\")\n"
                        << "exec " << QL_SIGNIN_HARNESS << " \"$callback\"\n";
  // owner_all makes the script executable.
  fs::permissions(script, fs::perms::owner_all);
  register_browser(script);

  // Writing to these files tells the running program to log out, and then to close.
  const fs::path go = dir / "go", close = dir / "close";
  quillora::testing::LogTail tray_log("QL_SNI_LOG"), notifications("QL_NOTIFY_LOG");
  ::unsetenv("GDK_GL");  // the program starts without one, so it sets its own
  // QL_SIGNIN_HARNESS is both the program under test and what the browser script starts with the
  // callback.
  ChildProcess program({QL_SIGNIN_HARNESS}, {{"QL_APP_TEST_GO_FILE", go.string()},
                                             {"QL_APP_TEST_CLOSE_FILE", close.string()}});
  Reports r;
  // 90 seconds covers the whole start, the browser round trip and the token exchange.
  ASSERT_TRUE(r.read_until(program, "is_authenticated after sign-in", 90s))
      << program.stderr_text();
  EXPECT_EQ(r.first("is_authenticated at start")["value"], false);
  EXPECT_EQ(r.first("start_oauth")["ok"], true) << r.first("start_oauth").dump();
  // The completion event's payload is JSON null.
  EXPECT_EQ(r.first("event:auth-completed")["value"]["payload"], nullptr);
  EXPECT_FALSE(r.by_name.contains("event:auth-error")) << program.stderr_text();
  EXPECT_EQ(r.first("is_authenticated after sign-in")["value"], true);
  EXPECT_TRUE(stored_token().starts_with("standin-refresh-")) << stored_token();

  // The sign-in switched the tray and closed the reminder the start had shown.
  const TrayView signed_in{"quillora Vumo", 44,
                           "\u25CF quillora Vumo is running (disabled) | --- | Open Dashboard"};
  const TrayView signed_out{"quillora Vumo \u2014 sign in required", 1024,
                            "Sign in to quillora Vumo | --- | Open Dashboard"};
  auto tray = quillora::testing::wait_tray_item(tray_log, 5s);
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->wait_until(signed_in, 5s), signed_in);
  auto shown = quillora::testing::calls_of(notifications.lines(), "Notify");
  // Exactly one notification is expected: the reminder shown at start. Its id must then appear in
  // a CloseNotification call.
  ASSERT_EQ(shown.size(), 1u);
  const auto reminder = shown[0]["id"];
  EXPECT_TRUE(notifications.wait_for(
      [&](const json& l) { return l["method"] == "CloseNotification" && l["id"] == reminder; }, 5s))
      << "the reminder was not closed";

  std::string opened_url;
  std::getline(std::ifstream(opened), opened_url);
  // The first line of opened.txt is the first URL the script was given.
  EXPECT_EQ(opened_url, origin + "/authorize-page?provider=google&request=1");
  // The browser runs in the environment the program was started with: what the program set
  // for its own toolkit (GDK_GL) is not passed on.
  std::map<std::string, std::string> seen;
  std::ifstream env_lines(browser_env);
  // Splits each env line at its first '=', so values may themselves contain '='.
  for (std::string line; std::getline(env_lines, line);)
    if (auto eq = line.find('='); eq != std::string::npos)
      seen[line.substr(0, eq)] = line.substr(eq + 1);
  EXPECT_FALSE(seen.contains("GDK_GL")) << seen["GDK_GL"];
  // A variable set when the program started reaches the browser, showing that the browser inherits
  // the start environment.
  EXPECT_EQ(seen["QL_APP_TEST_GO_FILE"], go.string());
  EXPECT_EQ(seen["HOME"], std::getenv("HOME"));
  std::vector<json> exchanges;
  for (auto& request : standin.requests())
    if (request["path"] == "/sensors/v1/auth/token") exchanges.push_back(request);
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_NE(exchanges[0]["body"].get<std::string>().find("\"code\":\"standin-code-1\""),
            std::string::npos);
  EXPECT_EQ(standin.count("/sensors/v1/auth/authorize"), 1u);

  // The go file triggers the logout part, which ends with the "done" report.
  std::ofstream(go) << "go\n";
  ASSERT_TRUE(r.read_until(program, "done", 30s)) << program.stderr_text();
  EXPECT_EQ(r.first("logout")["ok"], true);
  EXPECT_EQ(r.first("is_authenticated after logout")["value"], false);
  // The state-change event may arrive after "done", so it gets a wait of its own.
  ASSERT_TRUE(r.read_until(program, "event:auth-state-changed", 10s));
  EXPECT_EQ(r.first("event:auth-state-changed")["value"]["payload"], false);
  EXPECT_EQ(stored_token(), "");
  EXPECT_EQ(tray->wait_until(signed_out, 5s), signed_out);
  // The count stays at one: signing out shows no reminder.
  EXPECT_EQ(quillora::testing::calls_of(notifications.lines(), "Notify").size(), 1u)
      << "a sign-out shows no new reminder";

  // After the sign-out nothing more reaches the backend.
  const std::size_t at_sign_out = standin.requests().size();
  std::ofstream(close) << "close\n";
  // A timeout leaves no exit code, and value_or(-1000) turns that case into a failing non-zero
  // code.
  EXPECT_EQ(program.wait(15s).value_or(-1000), 0) << program.stderr_text();
  // Requests are counted at sign-out and again after exit, so closing must send nothing.
  EXPECT_EQ(standin.requests().size(), at_sign_out);
  fs::remove_all(dir);
}

}  // namespace
