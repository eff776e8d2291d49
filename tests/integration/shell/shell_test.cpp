// The window shell on real GTK, WebKitGTK and a real session bus (run under scripts/with-session):
// the fixture app is started as a process and reports what it sees as JSON lines.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "support/descriptors.hpp"
#include "x11_class.hpp"

namespace quillora::testing {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Budget for the first line a fresh run writes, which can come only after the program has started
// and loaded what it needs; later single steps use the shorter kStepTimeout.
constexpr auto kStartTimeout = 30s;
constexpr auto kStepTimeout = 15s;
// The fixture program that every AppRun starts unless a test passes another program path.
const std::string kApp = QL_SHELL_TEST_APP;
// The site folder served() reads to build the expected serve reports, so those expectations follow
// the real files.
const fs::path kSite = fs::path(QL_FIXTURES_DIR) / "shell" / "site";

// Joins this test process's pid with a counter, so each call differs within the process and across
// test processes running at once. For example, pid 4242's second call gives
// "com.quillora.shelltest.p4242n2". second_start reuses a run's id to reach that same run, so a
// fresh id gives each new AppRun its own instance.
std::string unique_app_id() {
  static int n = 0;
  return fmt::format("com.quillora.shelltest.p{}n{}", ::getpid(), ++n);
}

// XDG_DATA_DIRS without any application entries, so that a URL the opener hands to the
// desktop never starts a real browser; schemas, icons and MIME data stay reachable.
std::string data_dirs_without_apps() {
  // Built once per test process, because the static is set up on the first call. The pid in the
  // folder name keeps parallel test processes apart.
  static const std::string dir = [] {
    fs::path d = fs::temp_directory_path() / fmt::format("ql-shell-data-{}", ::getpid());
    fs::create_directories(d);
    // Only these shared folders are linked in, and never "applications". A part missing from
    // /usr/share is skipped rather than linked dangling.
    for (const char* part : {"glib-2.0", "icons", "mime", "themes", "fonts"}) {
      // The error code swallows failures such as a link that already exists (for example one left
      // by an earlier process with the same pid), so a rerun does not throw.
      std::error_code ignored;
      if (fs::exists(fs::path("/usr/share") / part))
        fs::create_directory_symlink(fs::path("/usr/share") / part, d / part, ignored);
    }
    return d.string();
  }();
  return dir;
}

// Both an X display and a session bus are needed, even by the Wayland tests, which start their own
// compositor but still use the session bus.
bool have_session() { return std::getenv("DISPLAY") && std::getenv("DBUS_SESSION_BUS_ADDRESS"); }

// Expands to a bare if without braces and returns from the enclosing function through GTEST_SKIP.
// It must therefore stand as its own statement at the top of a TEST body, with a semicolon after
// it.
#define REQUIRE_SESSION()                                                   \
  if (!have_session())                                                      \
  GTEST_SKIP() << "needs scripts/with-session (Xvfb and a private session " \
                  "bus)"

// One run of the fixture app.
class AppRun {
 public:
  // `extra_env` adds to (or replaces in) the app's own environment.
  AppRun(std::string mode, std::vector<std::string> extra_args, std::string id = unique_app_id(),
         std::string program = kApp, std::map<std::string, std::string> extra_env = {})
      : id_(std::move(id)),
        mode_(std::move(mode)),
        program_(std::move(program)),
        extra_env_(std::move(extra_env)),
        child_(argv(extra_args), env()) {}

  // The three variables the fixture reads, with extra_env_ applied last so a test can override any
  // of them. ChildProcess adds the result to the current environment.
  std::map<std::string, std::string> env() const {
    std::map<std::string, std::string> out{{"QL_SHELL_APP_ID", id_},
                                           {"QL_SHELL_MODE", mode_},
                                           {"XDG_DATA_DIRS", data_dirs_without_apps()}};
    for (const auto& [key, value] : extra_env_) out[key] = value;
    return out;
  }
  // The program comes first, then the extra arguments. The single-instance test compares the
  // handed-over argument list against this same vector, so the shapes must stay alike.
  std::vector<std::string> argv(const std::vector<std::string>& extra) const {
    std::vector<std::string> out{program_};
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  }

  // The next JSON line of the app (lines that are not JSON are kept as text values).
  std::optional<Json> next(std::chrono::milliseconds timeout = kStepTimeout) {
    // A nullopt here means either end of output or no line within `timeout`; callers cannot tell
    // the two apart.
    auto line = child_.read_line(timeout);
    if (!line) return std::nullopt;
    // With no callback and exceptions off, invalid JSON yields a discarded value instead of
    // throwing. A log line such as "hello" is therefore kept as the JSON text "hello".
    Json value = Json::parse(*line, nullptr, false);
    if (value.is_discarded()) value = *line;
    // Every line is recorded, including those until() skips, so tests can search the whole history
    // afterwards through seen().
    seen_.push_back(value);
    return value;
  }
  // Reads on until a line of `kind`; the lines before it are in `before`.
  std::optional<Json> until(const std::string& kind, std::vector<Json>* before = nullptr,
                            std::chrono::milliseconds timeout = kStepTimeout) {
    // One deadline covers all lines read. With 15 s and an unrelated line after 10 s, the next
    // read gets only the 5 s left, so chatty output cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      // Recomputed before each read; close to the deadline this can reach 0 ms, which makes
      // read_line return at once.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      auto line = next(left);
      // End of output and time-out both end the search, since no later line can arrive in time.
      if (!line) return std::nullopt;
      // value() falls back to "" for a missing "kind", so objects without one never match. Text
      // lines are not objects and never match either.
      if (line->is_object() && line->value("kind", "") == kind) return line;
      // Non-matching lines, text ones included, go to `before` in order, so callers can inspect
      // what came ahead of the awaited line.
      if (before) before->push_back(*line);
    }
    return std::nullopt;
  }
  // Starts the program again with `args`, as a second instance, and returns its exit code.
  std::optional<int> second_start(const std::vector<std::string>& args,
                                  const std::string& cwd = "/") {
    // Same program and same environment, and so the same QL_SHELL_APP_ID, which is what makes this
    // start a second instance of the first run. Only the arguments and the folder change.
    ChildProcess second(argv(args), env(), cwd);
    // Waiting first means the second process has ended and its output is complete before it is
    // read.
    auto code = second.wait(kStepTimeout);
    // Only the first line is kept, taken with no waiting. A second instance that writes nothing
    // leaves empty text, which the single-instance test requires.
    second_stdout_ = second.read_line(0ms).value_or("");
    return code;
  }

  ChildProcess& child() { return child_; }
  const std::vector<Json>& seen() const { return seen_; }
  const std::string& second_stdout() const { return second_stdout_; }
  // Only the first instance's standard error; second starts are not included.
  std::string failure_context() const { return "app stderr:\n" + child_.stderr_text(); }

 private:
  std::string id_;
  std::string mode_;
  std::string program_;
  // Applied on top of env()'s own three variables; see env().
  std::map<std::string, std::string> extra_env_;
  // Must stay declared after id_, mode_, program_ and extra_env_. Its initializer calls argv() and
  // env(), which read those fields, and members are set up in declaration order.
  ChildProcess child_;
  // Every line next() has returned, in arrival order.
  std::vector<Json> seen_;
  std::string second_stdout_;
};

// Reads the whole file as bytes. A file that cannot be opened, such as a /proc entry of a process
// that has just ended, yields empty text.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---- the bridge, exercised by the fixture page ----

struct Expect {
  // The report "name" this expectation belongs to; each report the page sends must match one of
  // these names.
  std::string name;
  // The value the report's "ok" field must have: true for an accepted command, false for a refused
  // one.
  bool ok;
  // Applied to the report's "value" field.
  std::function<bool(const Json&)> check;
  // The wanted value as shown in the failure message.
  std::string what;
};

// Exact JSON equality against a copy of `value` captured by the lambda. The dump is kept
// separately for the message.
Expect is(std::string name, bool ok, Json value) {
  auto text = value.dump();
  return {std::move(name), ok, [value](const Json& v) { return v == value; }, text};
}

// For refusal texts whose tail varies, such as a size, only the prefix is compared.
Expect starts(std::string name, bool ok, std::string prefix) {
  return {
      std::move(name), ok,
      [prefix](const Json& v) { return v.is_string() && v.get<std::string>().starts_with(prefix); },
      "a text beginning " + prefix};
}

// The expected serve report for a site file: its status and type, a null CSP, the file's byte
// count, and for text types its first 15 characters. substr gives the whole body when the file is
// shorter. PNG files get a null head.
Json served(int status, const std::string& type, const std::string& file) {
  const std::string body = file_text(kSite / file);
  // Only PNG counts as binary here; SVG, JSON, CSS and JavaScript are compared as text.
  const bool text = type != "image/png";
  return {{"status", status},
          {"type", type},
          {"csp", nullptr},
          {"size", body.size()},
          {"head", text ? Json(body.substr(0, 15)) : Json(nullptr)}};
}

// The complete case table: the test fails both for a reported case missing from it and for an
// entry never reported. The run's own id goes into app_identifier. The serve rows expect a
// trailing slash, other letter case, %2F or backslash separators, a query string, or a dot segment
// to reach the same site files. They also expect /dashboard to fall back to index.html.
std::vector<Expect> bridge_expectations(const std::string& app_id) {
  return {
      is("early_globals", true,
         {{"ipc", "object"},
          {"invoke", "function"},
          {"global", "object"},
          {"deepLink", "object"},
          {"notification", "object"},
          {"opener", "object"}}),
      is("own_echo", true, {{"a", 1}, {"b", "x"}, {"c", {true, nullptr}}}),
      is("own_echo_no_args", true, Json::object()),
      is("own_one_char_off", false, "Command ech0 not found"),
      is("own_capital", false, "Command Echo not found"),
      is("own_missing_arg", false, "command greet missing required key name"),
      is("own_wrong_type", false,
         "invalid args `name` for command `greet`: invalid type: integer `5`, expected a string"),
      is("own_ok", true, "hello ann"),
      is("own_state_missing", false,
         "state not managed for field `state` on command `needs_state`. You must call `.manage()` "
         "before using this command"),
      is("own_answer_from_thread", true, "late"),
      is("own_throws", false, "Command throw failed: boom"),
      is("acl_window_close", false, "Command plugin:window|close not allowed by ACL"),
      is("acl_deep_link_register", false, "Command plugin:deep-link|register not allowed by ACL"),
      is("acl_open_path", false, "Command plugin:opener|open_path not allowed by ACL"),
      is("acl_unknown_plugin", false, "Command plugin:nothing|here not allowed by ACL"),
      is("app_name", true, "quillora Vumo"),
      is("app_version", true, "0.1.3"),
      is("app_identifier", true, app_id),
      is("app_shell_version", true, "0.1.3"),
      is("window_visible", true, true),
      is("window_unknown_label", false, "window not found"),
      is("window_theme", true, "light"),
      {"window_cursor", true,
       [](const Json& v) { return v.is_object() && v["x"].is_number() && v["y"].is_number(); },
       "a point"},
      is("window_icon", true, {{"width", 256}, {"height", 256}}),
      is("window_inner_size", true, {{"width", 640}, {"height", 480}}),
      is("webview_all", true, Json::parse(R"([{"label":"main","windowLabel":"main"}])")),
      is("global_api", true,
         Json::parse(R"(["quillora Vumo",["quillora-desktop://auth/first"],{"via":"core.js"}])")),
      is("deep_link_current", true, Json::array({"quillora-desktop://auth/first"})),
      is("opener_file_refused", false, "Not allowed to open url file:///etc/passwd"),
      is("opener_missing_url", false, "command open_url missing required key url"),
      is("notification_granted", true, true),
      is("notification_notify", true, nullptr),
      is("window_title", true, "Shell test"),
      is("window_all", true, Json::array({"main"})),
      is("not_supported", false, "Command plugin:menu|new is not supported by this shell on Linux"),
      is("listen_bad_name", false,
         "invalid args `event` for command `listen`: Event name must include only alphanumeric "
         "characters, `-`, `/`, `:` and `_`."),
      is("listen_bad_target", false,
         "invalid args `target` for command `listen`: unknown target kind `Nowhere`"),
      is("listen_native_emit", true,
         {{"eventIdIsNumber", true},
          {"idMatches", true},
          {"record",
           {{"event", "shell-test-event"}, {"payload", {{"n", 1}, {"text", "ü\u2028\""}}}}}}),
      is("unlisten_silences", true, nullptr),
      is("page_emit_reaches_page_and_native", true, {1, 2}),
      is("page_emit_deep_link_reaches_pages_only", true,
         Json::array({"quillora-desktop://auth/callback?code=page"})),
      is("emit_to_targets", true,
         Json::parse(R"({"any":["to-main","to-other",null],"other":["to-other",null]})")),
      is("malformed_not_json", false, "invalid bridge message: not JSON"),
      is("malformed_cmd_type", false, "invalid bridge message: `cmd` must be a non-empty text"),
      is("malformed_args_type", false, "invalid bridge message: `args` must be an object"),
      starts("malformed_too_large", false, "invalid bridge message: too large ("),
      is("malformed_too_deep", false, "invalid bridge message: nested deeper than 64 levels"),
      is("large_refused_in_page", false, "arguments of echo are too large"),
      is("large_in_bytes_refused_in_page", false, "arguments of echo are too large"),
      is("malformed_without_id_survived", true, {{"still", "alive"}}),
      is("link_blank_https", true, true),
      is("link_ctrl_https", true, true),
      is("link_shift_mailto", true, true),
      is("link_plain", true, false),
      is("link_blank_with_alt", true, false),
      is("link_blank_other_protocol", true, false),
      is("serve /", true, served(200, "text/html", "index.html")),
      is("serve /index.html", true, served(200, "text/html", "index.html")),
      is("serve /index.html/", true, served(200, "text/html", "index.html")),
      is("serve /dashboard", true, served(200, "text/html", "index.html")),
      is("serve /INDEX.HTML", true, served(200, "text/html", "index.html")),
      is("serve /assets%2Ficons%2Fglyph.svg", true,
         served(200, "image/svg+xml", "assets/icons/glyph.svg")),
      is("serve /data.json?x=1&y=2", true, served(200, "application/json", "data.json")),
      is("serve /style.css", true, served(200, "text/css", "style.css")),
      is("serve /image.png", true, served(200, "image/png", "image.png")),
      is("serve /nested/", true, served(200, "text/html", "nested/index.html")),
      is("serve /bridge.js", true, served(200, "text/javascript", "bridge.js")),
      is("serve /a/../data.json", true, served(200, "application/json", "data.json")),
      is("serve /assets\\icons\\glyph.svg", true,
         served(200, "image/svg+xml", "assets/icons/glyph.svg")),
  };
}

// Closes the app's windows the way the user would, through a second start of the fixture.
void close_and_expect_exit_0(AppRun& app) {
  // The second start must exit 0 before the first instance reports its own exit. An ASSERT failing
  // here returns only from this helper; the calling test goes on.
  ASSERT_EQ(app.second_start({"close-windows"}), 0);
  // Waits for the run() exit report, which close-windows leads to.
  auto exit_line = app.until("exit");
  ASSERT_TRUE(exit_line) << app.failure_context();
  EXPECT_EQ((*exit_line)["code"], 0);
  // The process exit code must match the reported code of 0.
  EXPECT_EQ(app.child().wait(kStepTimeout), 0);
}

// The page runs every bridge case on its own and reports each as a JSON line. This test collects
// all reports up to "done", then checks them against the table in both directions.
TEST(ShellBridge, FixturePageSeesTheBridgeAcceptsAndRefusesCommandsAndIsServedFromTheTable) {
  REQUIRE_SESSION();
  const std::string id = unique_app_id();
  // The URL on the first instance's command line is what deep_link_current must return later; no
  // "deep-link" event line may ever carry it.
  AppRun app("page", {"quillora-desktop://auth/first"}, id);
  // The first "ready" gets the start budget, because GTK and WebKit load before it.
  ASSERT_TRUE(app.until("ready", nullptr, kStartTimeout)) << app.failure_context();

  // Keyed by case name; a name reported twice keeps its last report.
  std::map<std::string, Json> reports;
  std::vector<Json> natives;
  // Reads until the report named "done". Native-event lines are set aside, and lines of any other
  // kind or text lines are passed over.
  for (;;) {
    auto line = app.next(kStartTimeout);
    ASSERT_TRUE(line) << "the page stopped reporting after " << reports.size() << " cases\n"
                      << app.failure_context();
    // Text lines have no fields to read, so they are skipped before any lookup.
    if (!line->is_object()) continue;
    if ((*line)["kind"] == "native-event") natives.push_back(*line);
    if ((*line)["kind"] != "report") continue;
    if ((*line)["name"] == "done") break;
    // The "done" report is never stored, because the loop breaks before this line.
    reports[(*line)["name"]] = *line;
  }

  // Built only after the run, so the id matches this run's QL_SHELL_APP_ID.
  const auto expectations = bridge_expectations(id);
  // Catches cases the page runs that the table does not describe.
  for (const auto& [name, report] : reports)
    EXPECT_TRUE(std::ranges::any_of(expectations, [&](const Expect& e) { return e.name == name; }))
        << "the page ran a case without an expectation: " << name;
  for (const auto& expect : expectations) {
    SCOPED_TRACE("case: " + expect.name);
    auto it = reports.find(expect.name);
    // ASSERT stops the test at the first case the page never reported, since checking that case's
    // fields would be meaningless.
    ASSERT_NE(it, reports.end()) << "not reported";
    EXPECT_EQ(it->second["ok"], expect.ok) << it->second.dump();
    EXPECT_TRUE(expect.check(it->second["value"]))
        << "got " << it->second["value"].dump() << "\nwant " << expect.what;
  }

  // The page then moves to a page that is not packaged (another host): its messages are refused.
  const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
  // The refusal is logged some time after the page navigates away. Standard error is polled every
  // 50 ms for up to kStepTimeout.
  while (app.child().stderr_text().find("Refused a bridge message from quillora://otherhost/") ==
             std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  // Checked again after the poll, because the loop also ends at the deadline without the message.
  EXPECT_NE(app.child().stderr_text().find("Refused a bridge message from quillora://otherhost/"),
            std::string::npos)
      << app.failure_context();
  while (auto line = app.next(300ms)) EXPECT_NE(line->value("name", ""), "remote") << line->dump();

  // "plugin:event|emit" from the page reached the native listener too.
  ASSERT_EQ(natives.size(), 1u);
  // Matches the page-side case page_emit_reaches_page_and_native, whose value is also [1, 2].
  EXPECT_EQ(natives[0]["payload"], Json({1, 2}));
  // The URL on the first instance's own command line was announced before anyone listened, and
  // the page's own "deep-link://new-url" reached the page's listener but not the native one.
  for (const auto& line : app.seen()) {
    // seen() holds every line since the start, so this covers both the command-line URL and the
    // page's own deep-link emit.
    EXPECT_NE(line.value("kind", ""), "deep-link") << line.dump();
  }
  // The notification reached the desktop's notification service.
  if (const char* log = std::getenv("QL_NOTIFY_LOG")) {
    // The notification service's log has one JSON call per line.
    const std::string text = file_text(log);
    // A substring test, so it depends on the log writing a space after each colon.
    EXPECT_NE(text.find("\"summary\": \"Fixture title\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"app_name\": \"quillora Vumo\""), std::string::npos) << text;
    // The shell keeps what it showed, so that it can close it again.
    ASSERT_EQ(app.second_start({"close-notifications"}), 0);
    // Written by the first instance once the close-notifications request has been handled.
    auto closed = app.until("notifications-closed");
    ASSERT_TRUE(closed) << app.failure_context();
    EXPECT_EQ((*closed)["ok"], true);
    // Holds the latest Notify with the fixture's summary; a CloseNotification counts only if it
    // follows such a Notify and has the same id.
    std::optional<Json> shown;
    bool close_seen = false;
    // The log is read again after the close so that the CloseNotification call is in it.
    std::istringstream lines(file_text(log));
    for (std::string line; std::getline(lines, line);) {
      Json call = Json::parse(line, nullptr, false);
      if (call.is_discarded()) continue;
      // A later matching Notify replaces an earlier one, so the close must carry the id of the
      // most recent one before it.
      if (call["method"] == "Notify" && call["summary"] == "Fixture title") shown = call;
      // Order in the file matters: a close listed before the Notify it names is not counted.
      if (shown && call["method"] == "CloseNotification" && call["id"] == (*shown)["id"])
        close_seen = true;
    }
    // The whole log is printed on failure to show which calls arrived.
    EXPECT_TRUE(close_seen) << file_text(log);
  }
  // The run must still end normally, with code 0, after all the bridge cases.
  close_and_expect_exit_0(app);
}

TEST(ShellWindow, FocusLeavesAMinimizedWindowMinimized) {
  REQUIRE_SESSION();
  AppRun app("page", {});
  ASSERT_TRUE(app.until("ready", nullptr, kStartTimeout)) << app.failure_context();
  // Each poll is a fresh second start. A failed start or a missing reply gives null, which
  // wait_for treats as "not yet".
  auto state = [&]() -> Json {
    if (app.second_start({"window-state"}) != 0) return nullptr;
    return app.until("window-state").value_or(nullptr);
  };
  // Without a window manager the window must first be mapped before it can be minimized.
  auto wait_for = [&](bool iconified) {
    // Waits for iconified == target and mapped == !target. The fallbacks are chosen so a missing
    // field never matches: wait_for(false) needs "iconified" false and "mapped" true, and an
    // absent "mapped" defaults to false.
    const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
    for (Json now = state(); std::chrono::steady_clock::now() < deadline; now = state()) {
      // Both fields are tested on each poll; an iconified window that is still mapped does not
      // count as minimized.
      if (now.is_object() && now.value("iconified", !iconified) == iconified &&
          now.value("mapped", iconified) == !iconified)
        return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  // The window must be mapped and not iconified before minimizing, or the minimize could be lost.
  ASSERT_TRUE(wait_for(false)) << app.failure_context();
  // The exit code only shows the request was handed over; the "minimized" line confirms the first
  // instance acted on it.
  ASSERT_EQ(app.second_start({"minimize"}), 0);
  ASSERT_TRUE(app.until("minimized"));
  ASSERT_TRUE(wait_for(true)) << app.failure_context();

  // No arguments: the first instance shows and focuses its window, as a launcher start does.
  ASSERT_EQ(app.second_start({}), 0);  // what "Open Dashboard" does: show, then focus
  auto window = app.until("window");
  ASSERT_TRUE(window) << app.failure_context();
  EXPECT_EQ(window->value("focused", false), true) << window->dump();
  // Gives the X server time to handle a map request, if one was sent, before the state is read.
  std::this_thread::sleep_for(300ms);  // a map request would have been answered by now
  Json after = state();
  // The fallbacks here fail the test when a field is missing; an absent "iconified" counts as
  // false.
  EXPECT_EQ(after.value("iconified", false), true) << after.dump();
  EXPECT_EQ(after.value("mapped", true), false) << after.dump();
  close_and_expect_exit_0(app);
}

// Desktops match a window to its desktop entry (named after the application id) by its
// WM_CLASS on X11 and by its app_id on Wayland, which GTK 3 takes from the program name.
TEST(ShellWindow, WindowClassAndProgramNameAreTheApplicationId) {
  REQUIRE_SESSION();
  const std::string id = unique_app_id();
  AppRun app("page", {}, id);
  ASSERT_TRUE(app.until("ready", nullptr, kStartTimeout)) << app.failure_context();
  ASSERT_EQ(app.second_start({"window-state"}), 0);
  auto state = app.until("window-state");
  // A missing "exists" counts as false, so the ASSERT also guards the field reads below.
  ASSERT_TRUE(state && state->value("exists", false)) << app.failure_context();
  // The program name GTK 3 uses as the Wayland app_id.
  EXPECT_EQ(state->value("prgname", ""), id);
  // The window's X id comes from the fixture's own report; the WM_CLASS lookup needs both parts to
  // match the id.
  auto seen = x11_window_class((*state)["xid"].get<unsigned long>());
  ASSERT_TRUE(seen) << "no WM_CLASS on window " << (*state)["xid"];
  // Both the instance name and the class must equal the application id.
  EXPECT_EQ(seen->name, id);
  EXPECT_EQ(seen->klass, id);
  close_and_expect_exit_0(app);
}

// A headless Weston of the test's own, in a runtime folder of its own.
struct Weston {
  // The folder mkdtemp created; empty when mkdtemp failed, which start() reports.
  fs::path runtime;
  // The socket's name inside `runtime`; weston creates it there because XDG_RUNTIME_DIR points at
  // `runtime`.
  std::string socket = "ql-wayland";
  // Empty until start() emplaces it; the destructor resets it before removing the folder.
  std::optional<ChildProcess> process;

  // mkdtemp replaces the XXXXXX in place, so the string's own writable buffer is passed.
  Weston() {
    std::string dir_template = (fs::temp_directory_path() / "ql-weston.XXXXXX").string();
    // Only a successful mkdtemp sets `runtime`.
    if (::mkdtemp(dir_template.data())) runtime = dir_template;
  }
  // Weston is stopped first, through ChildProcess's destructor, so that its socket is no longer in
  // use when the folder is removed.
  ~Weston() {
    // Order matters: the process is reset before remove_all.
    process.reset();
    std::error_code ignored;
    if (!runtime.empty()) fs::remove_all(runtime, ignored);
  }
  // Whether it started; the error names why not.
  ::testing::AssertionResult start() {
    // Checked first so a machine without weston gets a reason rather than a failed start.
    if (::access("/usr/bin/weston", X_OK) != 0)
      return ::testing::AssertionFailure() << "needs weston (scripts/bootstrap installs it)";
    if (runtime.empty()) return ::testing::AssertionFailure() << "no runtime folder";
    // Headless, with no config and no idle blanking. Only XDG_RUNTIME_DIR is added, which places
    // the socket in `runtime`.
    process.emplace(std::vector<std::string>{"/usr/bin/weston", "--backend=headless-backend.so",
                                             "--socket=" + socket, "--idle-time=0", "--no-config"},
                    std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", runtime.string()}});
    const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
    // The socket file appearing is taken as the sign that weston accepts clients; it is polled
    // every 50 ms.
    while (!fs::exists(runtime / socket) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    if (!fs::exists(runtime / socket))
      return ::testing::AssertionFailure() << "weston did not start:\n" << process->stderr_text();
    return ::testing::AssertionSuccess();
  }
};

// The same on Wayland, as the compositor is told: the requests the fixture sends it, which
// WAYLAND_DEBUG writes to its standard error.
TEST(ShellWindow, OnWaylandTheWindowsAppIdIsTheApplicationId) {
  REQUIRE_SESSION();
  Weston weston;
  ASSERT_TRUE(weston.start());
  // Set before the app starts; the poll below allows until deadline + kStepTimeout, which also
  // covers the app's start.
  const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
  const std::string id = unique_app_id();
  // The socket name resolves inside XDG_RUNTIME_DIR. WAYLAND_DEBUG=client makes the client library
  // print each request to standard error.
  AppRun app("page", {}, id, kApp,
             {{"XDG_RUNTIME_DIR", weston.runtime.string()},
              {"WAYLAND_DISPLAY", weston.socket},
              {"GDK_BACKEND", "wayland"},
              {"WAYLAND_DEBUG", "client"}});
  ASSERT_TRUE(app.until("ready", nullptr, kStartTimeout)) << app.failure_context();
  // From a logged request such as `.set_app_id("com.quillora.shelltest.p42n1")`, the text between
  // the quotes is the app_id.
  const std::string request = ".set_app_id(\"";
  std::optional<std::string> app_id;
  // The log is read again on each pass, because it grows as the app runs.
  while (!app_id && std::chrono::steady_clock::now() < deadline + kStepTimeout) {
    const std::string log = app.child().stderr_text();
    if (auto at = log.find(request); at != std::string::npos) {
      at += request.size();
      // If the closing quote has not been written yet, find returns npos and substr takes the rest
      // of the log, which the comparison then rejects.
      app_id = log.substr(at, log.find('"', at) - at);
    } else {
      std::this_thread::sleep_for(100ms);
    }
  }
  // No request within the time means the window never set an app_id.
  ASSERT_TRUE(app_id) << "no xdg_toplevel.set_app_id request";
  EXPECT_EQ(*app_id, id);
  close_and_expect_exit_0(app);
}

// ---- single instance, deep links and the exit rule ----

struct SecondStart {
  std::vector<std::string> args;
  // nullopt when this argument list must raise no deep link at all.
  std::optional<std::string> announced;  // the deep link the first instance must raise
};

TEST(ShellSingleInstance, SecondStartHandsOverItsArgumentListAndOnlyASingleSchemeUrlIsADeepLink) {
  REQUIRE_SESSION();
  // Idle mode opens no window. The command-line URL is later checked never to come back as a
  // deep-link event.
  AppRun app("idle", {"quillora-desktop://auth/first"});
  ASSERT_TRUE(app.until("ready", nullptr, kStartTimeout)) << app.failure_context();
  // No window: the process lives on with its tray alone.
  std::this_thread::sleep_for(500ms);
  // After 500 ms with no window, the process must still be alive.
  ASSERT_TRUE(app.child().running());

  // Each second start runs in this folder, and the callback must report it as the working folder.
  const fs::path cwd = fs::temp_directory_path();
  // Only a lone argument that parses as this scheme is announced. The scheme is matched in any
  // letter case and announced in lower case; a lone "%" stays, DEL becomes %7F, and an opaque
  // "scheme:path" form is kept. Two arguments, another scheme, no argument or non-URL text
  // announce nothing.
  const std::vector<SecondStart> rows = {
      {{"quillora-desktop://auth/callback?code=a|b&state=s%7Cx"},
       "quillora-desktop://auth/callback?code=a|b&state=s%7Cx"},
      {{"quillora-desktop://auth/callback?code=1", "extra"}, std::nullopt},
      {{"https://example.invalid/auth/callback?code=1"}, std::nullopt},
      {{}, std::nullopt},
      {{"not a url"}, std::nullopt},
      {{"QUILLORA-DESKTOP://auth/callback?code=2"}, "quillora-desktop://auth/callback?code=2"},
      {{"with|bar", "and space"}, std::nullopt},
      // Read as a browser reads URLs: a lone "%" stays, DEL is escaped, an opaque path parses.
      {{"quillora-desktop://auth/callback?error=q&error_description=at%20100%"},
       "quillora-desktop://auth/callback?error=q&error_description=at%20100%"},
      {{"quillora-desktop://auth/callback?code=a\x7F"},
       "quillora-desktop://auth/callback?code=a%7F"},
      {{"quillora-desktop:auth/callback?code=x"}, "quillora-desktop:auth/callback?code=x"},
  };
  // The first row creates the window, since idle mode had none; every later row only focuses it.
  bool first_row = true;
  for (const auto& row : rows) {
    SCOPED_TRACE("second start with: " + Json(row.args).dump());
    ASSERT_EQ(app.second_start(row.args, cwd.string()), 0);
    // Empty stdout shows the second start handed over rather than running the app itself.
    EXPECT_EQ(app.second_stdout(), "") << "the second start must not run the app";
    std::vector<Json> before;
    // Deep-link lines arrive before the callback line, so they are collected in `before`.
    auto callback = app.until("callback", &before);
    ASSERT_TRUE(callback) << app.failure_context();
    // The handed-over list is the second start's whole argv, program path included.
    EXPECT_EQ((*callback)["args"], Json(app.argv(row.args)));
    EXPECT_EQ((*callback)["cwd"], cwd.string());
    std::vector<Json> links;
    // Text lines give "" from value(), so they are never counted as links.
    for (const auto& line : before)
      if (line.value("kind", "") == "deep-link") links.push_back(line);
    // Exactly one announcement per qualifying row, with the URL as it is after parsing.
    if (row.announced) {
      ASSERT_EQ(links.size(), 1u);
      EXPECT_EQ(links[0]["payload"], Json::array({*row.announced}));
    } else {
      EXPECT_TRUE(links.empty()) << links.size();
    }
    auto window = app.until("window");
    ASSERT_TRUE(window);
    // The fallback false makes a missing field fail.
    EXPECT_EQ(window->value(first_row ? "created" : "focused", false), true) << window->dump();
    first_row = false;
  }
  // Across the whole run, the first instance's own command-line URL must never have been raised as
  // an event.
  for (const auto& line : app.seen()) {
    if (line.value("kind", "") == "deep-link") {
      EXPECT_EQ(line.dump().find("auth/first"), std::string::npos) << line.dump();
    }
  }
  close_and_expect_exit_0(app);
}

TEST(ShellStartup, ASetupErrorIsReportedAndEndsTheProcessWith101) {
  REQUIRE_SESSION();
  AppRun app("setup-fail", {});
  // 101 is the exit code this mode must end with after its setup fails.
  EXPECT_EQ(app.child().wait(kStartTimeout), 101);
  EXPECT_NE(app.child().stderr_text().find("Failed to setup app: fixture refuses\n"),
            std::string::npos)
      << app.child().stderr_text();
}

// Without a display the first instance ends with code 1 and says which display it could not
// open, as GTK did, before its setup runs; the backend GDK_BACKEND names is the one asked.
TEST(ShellStartup, AStartWithoutADisplayEndsWithCode1AndNamesTheDisplay) {
  REQUIRE_SESSION();
  // Never created, so the Wayland connection must fail; the pid keeps it distinct between test
  // processes.
  const fs::path missing = fs::temp_directory_path() / fmt::format("ql-no-wayland-{}", ::getpid());
  // Each case sets GDK_BACKEND, so only the named backend is tried even though the session's other
  // display variable stays inherited.
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string said;
  } cases[] = {
      {"X11", {{"DISPLAY", ":987"}, {"GDK_BACKEND", "x11"}}, "cannot open display: :987\n"},
      {"Wayland only",
       {{"WAYLAND_DISPLAY", missing.string()}, {"GDK_BACKEND", "wayland"}},
       "cannot open display: " + missing.string() + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Tray mode, with the case's variables overriding the inherited ones.
    AppRun app("tray", {}, unique_app_id(), kApp, c.env);
    // Code 1, not 101: the failure comes before setup runs.
    EXPECT_EQ(app.child().wait(kStartTimeout), 1);
    const std::string err = app.child().stderr_text();
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
    // The setup message must be absent, showing setup never ran.
    EXPECT_EQ(err.find("Failed to setup app"), std::string::npos) << err;
  }
}

// GLib's slices come from malloc, chosen before GLib's own set-up reads the choice; a G_SLICE
// of the user's own is left as it is.
TEST(ShellStartup, GLibSlicesComeFromMallocUnlessTheUserChoseOtherwise) {
  REQUIRE_SESSION();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Sanitizer builds return here, so neither case runs.
  GTEST_SKIP() << "the sanitizers' builds keep GLib's default";
#endif
  struct Case {
    std::map<std::string, std::string> env;
    bool always_malloc;
  };
  // With no G_SLICE, the fixture must report that slices always come from malloc. With the user's
  // own G_SLICE, it must report false because the value is left alone.
  for (const Case& c : {Case{{}, true}, Case{{{"G_SLICE", "debug-blocks"}}, false}}) {
    AppRun app("slice", {}, unique_app_id(), kApp, c.env);
    auto seen = app.until("slice", nullptr, kStartTimeout);
    ASSERT_TRUE(seen) << app.failure_context();
    // The message names which case failed, since the loop has no SCOPED_TRACE.
    EXPECT_EQ((*seen)["always_malloc"], c.always_malloc) << (c.env.empty() ? "no G_SLICE" : "G_SLICE set");
  }
}

// ---- the web-view module ----

bool maps_file(pid_t pid, const std::string& name) {
  // A substring match over the process's mapped files, so "libgtk-3.so" also matches a path ending
  // in "libgtk-3.so.0".
  return file_text(fmt::format("/proc/{}/maps", pid)).find(name) != std::string::npos;
}

TEST(ShellWebViews, GtkWebKitAndTheWidgetThemeAreLoadedOnlyOnceAWindowIsCreated) {
  REQUIRE_SESSION();
  struct Row {
    const char* mode;
    bool window;
  } rows[] = {{"idle", false}, {"tray", false}, {"page", true}};
  for (const auto& row : rows) {
    AppRun app(row.mode, {});
    auto ready = app.until("ready", nullptr, kStartTimeout);
    ASSERT_TRUE(ready) << row.mode << app.failure_context();
    // Each library must be mapped exactly when a window exists.
    for (const char* lib : {"libgtk-3.so", "libwebkit2gtk-4.1.so", "libjavascriptcoregtk-4.1.so"})
      EXPECT_EQ(maps_file(app.child().pid(), lib), row.window) << row.mode << ": " << lib;
    // Parsing GTK's theme costs a start about 2 MiB and 20 ms; the tray is no widget.
    EXPECT_EQ((*ready)["widget_theme"], row.window) << row.mode;
    // Pages paint on the CPU, so GDK's GL probe is off and no GL driver is ever loaded.
    EXPECT_FALSE(maps_file(app.child().pid(), "libGLX_mesa")) << row.mode;
    // Terminated and waited for, so no run outlives its row.
    app.child().terminate();
    app.child().wait(kStepTimeout);
  }
}

// The test app copied into `bin`, with the GTK module where the program installs it (beside the
// web-view module's place), so that only the web-view module is missing or replaced.
void copy_app_to(const fs::path& bin) {
  // The copy keeps the fixed name shell_test_app; the web-view tests start the program by this
  // path.
  fs::create_directories(bin);
  fs::copy_file(kApp, bin / "shell_test_app", fs::copy_options::overwrite_existing);
  const fs::path gtk = QL_GTK_MODULE_FILE;
  // lexically_normal folds any ".." in the relative install folder before it is created.
  const fs::path dir = (bin / QL_WEB_VIEWS_INSTALL_DIR).lexically_normal();
  fs::create_directories(dir);
  // The copied GTK module is overwritten on each call so reruns do not throw.
  fs::copy_file(gtk, dir / gtk.filename(), fs::copy_options::overwrite_existing);
}

TEST(ShellWebViews, ModuleIsFoundWhereInstalledRelativeToTheProgramAndItsAbsenceFailsTheWindow) {
  REQUIRE_SESSION();
  // One tree per test process; each row gets its own bin folder under it.
  const fs::path root = fs::temp_directory_path() / fmt::format("ql-web-views-{}", ::getpid());
  const fs::path module = QL_WEB_VIEWS_MODULE_FILE;
  struct Row {
    const char* name;
    const char* module_dir;  // relative to the program's folder; nullptr: no module
  } rows[] = {{"installed", QL_WEB_VIEWS_INSTALL_DIR}, {"missing", nullptr}};
  for (const auto& row : rows) {
    // Separate folders keep the "missing" row from seeing the "installed" row's module.
    const fs::path bin = root / row.name / "bin";
    copy_app_to(bin);
    if (row.module_dir) {
      const fs::path dir = (bin / row.module_dir).lexically_normal();
      fs::create_directories(dir);
      fs::copy_file(module, dir / module.filename(), fs::copy_options::overwrite_existing);
    }
    // The same three variables AppRun::env sets, built here by hand because the program path is
    // the copy.
    ChildProcess child({(bin / "shell_test_app").string()},
                       {{"QL_SHELL_APP_ID", unique_app_id()},
                        {"QL_SHELL_MODE", "page"},
                        {"XDG_DATA_DIRS", data_dirs_without_apps()}});
    if (row.module_dir) {
      std::optional<std::string> line;
      // Matches the raw text, so it relies on the fixture writing compact JSON. `line` is nullopt
      // on end of output or time-out.
      while ((line = child.read_line(kStartTimeout)) &&
             line->find(R"("kind":"ready")") == std::string::npos) {
      }
      EXPECT_TRUE(line) << row.name << ": " << child.stderr_text();
      // The module must be mapped, which shows it was loaded from the installed place.
      EXPECT_TRUE(maps_file(child.pid(), module.filename().string())) << row.name;
      child.terminate();
      child.wait(kStepTimeout);
    } else {
      // Without the module, opening the page window fails setup, so the code is 101.
      EXPECT_EQ(child.wait(kStartTimeout), 101) << row.name;
      // The message names the first path searched: the program's folder joined with the module's
      // file name.
      EXPECT_NE(
          child.stderr_text().find("Failed to setup app: cannot open window main: the web-view "
                                   "module is missing (looked for " +
                                   (bin / module.filename()).string()),
          std::string::npos)
          << child.stderr_text();
    }
  }
  // Removed only after both rows; an exception from an earlier filesystem call would leave the
  // tree behind.
  fs::remove_all(root);
}

// A tray-only run asks for its window after its module was replaced on disk, as dpkg replaces
// files (a new file renamed over the old), or while the module is missing: the window opens
// from the module of the start; a failure is told by a notification and tried again.
TEST(ShellWebViews, WindowsOpenAfterTheModuleIsReplacedOnDiskAndAFailureIsToldAndRetried) {
  REQUIRE_SESSION();
  const char* notify_log = std::getenv("QL_NOTIFY_LOG");
  // The notification checks below need the log, so the whole test is skipped without it.
  if (!notify_log) GTEST_SKIP() << "needs the session's notification log (QL_NOTIFY_LOG)";
  const fs::path root = fs::temp_directory_path() / fmt::format("ql-web-views-swap-{}", ::getpid());
  const fs::path built = QL_WEB_VIEWS_MODULE_FILE;
  const fs::path bin = root / "bin";
  const fs::path module = (bin / QL_WEB_VIEWS_INSTALL_DIR).lexically_normal() / built.filename();
  // Copies to "<module>.new" and renames it over the module, as package installs do. The path gets
  // a new file while a copy the process already opened stays unchanged.
  auto install_module = [&] {
    fs::create_directories(module.parent_path());
    // Overwrites a leftover ".new" from an earlier run.
    fs::copy_file(built, module.string() + ".new", fs::copy_options::overwrite_existing);
    // rename replaces the destination in one step, so the path never points at a half-written
    // file.
    fs::rename(module.string() + ".new", module);
  };
  // Needs window creation and a first report named "page-ready", which shows the page loaded from
  // the module.
  auto window_opens = [&](AppRun& app) {
    ASSERT_EQ(app.second_start({}), 0);
    auto window = app.until("window");
    ASSERT_TRUE(window) << app.failure_context();
    ASSERT_EQ(window->value("created", false), true) << window->dump() << app.failure_context();
    // The first report after the window is the page's own readiness report.
    auto page = app.until("report");
    ASSERT_TRUE(page) << app.failure_context();
    EXPECT_EQ((*page)["name"], "page-ready") << page->dump();
  };
  copy_app_to(bin);

  {
    // The module is installed before the start, then swapped for junk through rename. The window
    // must still open, so the run must not read the new file at this path.
    SCOPED_TRACE("replaced after start");
    install_module();
    AppRun app("idle", {}, unique_app_id(), (bin / "shell_test_app").string());
    ASSERT_TRUE(app.until("ready", nullptr, kStartTimeout)) << app.failure_context();
    // The temporary ofstream writes and closes before the rename on the next line.
    std::ofstream(module.string() + ".new") << "not the module of this run\n";
    fs::rename(module.string() + ".new", module);
    window_opens(app);
    close_and_expect_exit_0(app);
  }
  {
    SCOPED_TRACE("missing, then installed");
    // The path may already be gone; fs::remove then returns false instead of throwing.
    fs::remove(module);
    AppRun app("idle", {}, unique_app_id(), (bin / "shell_test_app").string());
    ASSERT_TRUE(app.until("ready", nullptr, kStartTimeout)) << app.failure_context();
    ASSERT_EQ(app.second_start({}), 0);
    auto window = app.until("window");
    ASSERT_TRUE(window) << app.failure_context();
    // The fallback true makes a missing field fail: the window must have been refused.
    EXPECT_EQ(window->value("created", true), false) << window->dump();
    const std::string reason = "cannot open window main: the web-view module is missing";
    std::optional<Json> told;
    // Polls the log every 50 ms, reading it whole each time. The last matching Notify is kept.
    for (auto end = std::chrono::steady_clock::now() + kStepTimeout;
         !told && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(50ms)) {
      std::istringstream lines(file_text(notify_log));
      for (std::string line; std::getline(lines, line);) {
        Json call = Json::parse(line, nullptr, false);
        if (!call.is_discarded() && call["method"] == "Notify" &&
            call.value("body", "").starts_with(reason))
          told = call;
      }
    }
    ASSERT_TRUE(told) << file_text(notify_log);
    // The summary names the program, and the body gives the reason.
    EXPECT_EQ((*told)["summary"], "quillora Vumo cannot open its window");
    // Installing the module makes the next request succeed, showing the failure did not stop later
    // tries.
    install_module();
    window_opens(app);
    close_and_expect_exit_0(app);
  }
  fs::remove_all(root);
}

// The module on disk is of another version: every "open the window" fails and says why, without
// loading the file again (each load keeps a descriptor for good); the module put in its place
// is loaded.
TEST(ShellWebViews, AModuleOfAnotherVersionIsRefusedWithoutOpeningItAgainUntilReplaced) {
  REQUIRE_SESSION();
  const fs::path root =
      fs::temp_directory_path() / fmt::format("ql-web-views-other-{}", ::getpid());
  const fs::path built = QL_WEB_VIEWS_MODULE_FILE;
  const fs::path bin = root / "bin";
  const fs::path module = (bin / QL_WEB_VIEWS_INSTALL_DIR).lexically_normal() / built.filename();
  auto install = [&](const fs::path& file) {
    fs::create_directories(module.parent_path());
    fs::copy_file(file, module.string() + ".new", fs::copy_options::overwrite_existing);
    fs::rename(module.string() + ".new", module);
  };
  copy_app_to(bin);
  // The module built from other_version_web_views.cpp, whose version function returns
  // "0.0.0-other".
  install(QL_OTHER_VERSION_MODULE_FILE);

  AppRun app("idle", {}, unique_app_id(), (bin / "shell_test_app").string());
  ASSERT_TRUE(app.until("ready", nullptr, kStartTimeout)) << app.failure_context();
  // The first failed attempt may leave a descriptor open for the loaded file. Its count is the
  // baseline the last check compares against.
  std::size_t after_first = 0;
  for (int attempt = 1; attempt <= 10; ++attempt) {
    SCOPED_TRACE(fmt::format("attempt {}", attempt));
    ASSERT_EQ(app.second_start({}), 0);
    auto window = app.until("window");
    ASSERT_TRUE(window) << app.failure_context();
    EXPECT_EQ(window->value("created", true), false) << window->dump();
    // Taken only after attempt 1; attempts 2 to 10 must not change the count.
    if (attempt == 1) after_first = open_descriptors(app.child().pid());
  }
  // Equal counts after ten attempts show no new open per attempt.
  EXPECT_EQ(open_descriptors(app.child().pid()), after_first) << "descriptors leaked";
  if (const char* notify_log = std::getenv("QL_NOTIFY_LOG")) {
    // A substring check only, since the expected version after "not " is the program's own.
    EXPECT_NE(file_text(notify_log).find("is version 0.0.0-other, not "), std::string::npos)
        << file_text(notify_log);
  }

  // The fresh module replaces the refused one through rename; the very next request must create
  // the window.
  install(built);
  ASSERT_EQ(app.second_start({}), 0);
  auto window = app.until("window");
  ASSERT_TRUE(window) << app.failure_context();
  EXPECT_EQ(window->value("created", false), true) << window->dump() << app.failure_context();
  close_and_expect_exit_0(app);
  fs::remove_all(root);
}

// The WebKit web processes whose parent is `pid`.
std::vector<pid_t> web_processes_of(pid_t pid) {
  // Scans /proc for numeric entries, which are processes, and keeps the web processes whose parent
  // pid is `pid`.
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Non-numeric entries such as "self" or "meminfo" are not processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = file_text(entry.path() / "stat");
    // The last ")" ends the process name, which may itself contain spaces or ")". A process that
    // ended mid-scan gives empty text and npos, and is skipped.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(WebKitWebProces)") == std::string::npos) continue;
    // Skips ") " to reach the state field, which the parent pid follows.
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    // The state letter comes first, then the parent pid.
    rest >> state >> parent;
    // The folder name is the pid; only digits reach stoi.
    if (parent == pid) out.push_back(std::stoi(name));
  }
  return out;
}

// The web process is the OOM killer's first choice, so a low-memory desktop loses the window,
// not the tray. When it dies the window goes, a notification says why, the program runs on and
// the next request opens a new window.
TEST(ShellWebViews, TheWebProcessGoesFirstUnderMemoryPressureAndItsEndCostsOnlyTheWindow) {
  REQUIRE_SESSION();
  const char* notify_log = std::getenv("QL_NOTIFY_LOG");
  if (!notify_log) GTEST_SKIP() << "needs the session's notification log (QL_NOTIFY_LOG)";
  AppRun app("idle", {});
  ASSERT_TRUE(app.until("ready", nullptr, kStartTimeout)) << app.failure_context();
  auto open_window = [&] {
    ASSERT_EQ(app.second_start({}), 0);
    auto window = app.until("window");
    ASSERT_TRUE(window) << app.failure_context();
    ASSERT_EQ(window->value("created", false), true) << window->dump() << app.failure_context();
    auto page = app.until("report");
    ASSERT_TRUE(page) << app.failure_context();
  };
  // Counts the log lines already present, so notifications from earlier tests with the same
  // summary are ignored.
  const std::size_t notes_before = std::ranges::count(file_text(notify_log), '\n');

  open_window();
  auto web = web_processes_of(app.child().pid());
  ASSERT_EQ(web.size(), 1u);
  // 1000 is the highest oom_score_adj, which makes the web process the kernel's first choice under
  // memory pressure.
  EXPECT_EQ(file_text(fmt::format("/proc/{}/oom_score_adj", web[0])), "1000\n");
  // The app itself must stay below that.
  EXPECT_LT(std::stoi(file_text(fmt::format("/proc/{}/oom_score_adj", app.child().pid()))), 1000);

  // SIGKILL cannot be caught, so the web process ends unexpectedly, as under memory pressure.
  ASSERT_EQ(::kill(web[0], SIGKILL), 0);
  std::optional<Json> told;
  for (auto end = std::chrono::steady_clock::now() + kStepTimeout;
       !told && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(50ms)) {
    std::istringstream lines(file_text(notify_log));
    std::size_t n = 0;
    for (std::string line; std::getline(lines, line);) {
      // Skips lines that were in the log before the window opened.
      if (n++ < notes_before) continue;
      Json call = Json::parse(line, nullptr, false);
      if (!call.is_discarded() && call["method"] == "Notify" &&
          call["summary"] == "quillora Vumo closed its window")
        told = call;
    }
  }
  ASSERT_TRUE(told) << file_text(notify_log) << app.failure_context();
  EXPECT_EQ(
      (*told)["body"],
      "window main closed: its web process ended unexpectedly (out of memory, or it crashed)");
  // A fresh second start asks the first instance for its window state.
  ASSERT_EQ(app.second_start({"window-state"}), 0);
  auto state = app.until("window-state");
  ASSERT_TRUE(state) << app.failure_context();
  // The dead window must be gone, not left without a page.
  EXPECT_EQ((*state)["exists"], false) << "the dead window stayed";
  EXPECT_TRUE(app.child().running());

  // The next request opens a new window with a new web process, which gets the same score.
  open_window();
  web = web_processes_of(app.child().pid());
  ASSERT_EQ(web.size(), 1u);
  EXPECT_EQ(file_text(fmt::format("/proc/{}/oom_score_adj", web[0])), "1000\n");
  close_and_expect_exit_0(app);
}

// ---- tray ----

std::optional<Json> probe_tray(const std::string& bus_name, const std::string& path,
                               const std::string& click = "") {
  // Runs the probe with the item's bus name and path, plus a menu label to click when one is
  // given.
  std::vector<std::string> args{"/usr/bin/python3",
                                std::string(QL_SHELL_TEST_DIR) + "/sni_probe.py", bus_name, path};
  if (!click.empty()) args.push_back(click);
  // An empty map: the probe gets only the test's own environment.
  ChildProcess probe(args, {});
  auto line = probe.read_line(kStepTimeout);
  // The line is read before waiting. Failure is reported non-fatally and nullopt is returned, so
  // the caller decides whether to stop.
  if (probe.wait(kStepTimeout) != 0 || !line) {
    ADD_FAILURE() << "probe failed: " << probe.stderr_text();
    return std::nullopt;
  }
  // Parsed with exceptions on, so a probe printing non-JSON fails the test through the exception.
  return Json::parse(*line);
}

// The item that process `pid` registered with the tray watcher (other tests may register too).
std::optional<Json> registered_item(const std::string& log, pid_t pid) {
  // Retries the probe's --find every 100 ms until it exits 0 with a line. Each try can itself wait
  // kStepTimeout, so the whole loop can run past the deadline.
  const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    ChildProcess find({"/usr/bin/python3", std::string(QL_SHELL_TEST_DIR) + "/sni_probe.py",
                       "--find", std::to_string(pid), log},
                      {});
    auto line = find.read_line(kStepTimeout);
    // Both conditions are needed; a line from a failed probe is not used.
    if (find.wait(kStepTimeout) == 0 && line) return Json::parse(*line);
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

// The item of the tray fixture app once the app is ready.
std::optional<Json> ready_tray_item(AppRun& app, const char* log) {
  // A non-fatal failure plus nullopt lets the caller ASSERT with its own context.
  if (!app.until("ready", nullptr, kStartTimeout)) {
    ADD_FAILURE() << "the app did not get ready\n" << app.failure_context();
    return std::nullopt;
  }
  auto item = registered_item(log, app.child().pid());
  // nullopt here means the watcher's log never showed an item for this pid.
  if (!item) ADD_FAILURE() << "no item registered with the watcher";
  return item;
}

// Reduces each menu item to [label, enabled, type] so a whole menu compares as one array.
Json labels(const Json& probe) {
  Json out = Json::array();
  // The order of the probe's "items" is kept.
  for (const auto& item : probe["items"])
    out.push_back({item["label"], item["enabled"], item["type"]});
  return out;
}

TEST(ShellTray, TrayIconIsAStatusNotifierItemWithTitleIconAndMenuAndChangesFromAnyThread) {
  REQUIRE_SESSION();
  const char* log = std::getenv("QL_SNI_LOG");
  if (!log) GTEST_SKIP() << "needs the fake tray watcher of scripts/with-session";
  AppRun app("tray", {});
  auto item = ready_tray_item(app, log);
  ASSERT_TRUE(item);

  auto before = probe_tray((*item)["bus_name"], (*item)["path"]);
  ASSERT_TRUE(before);
  EXPECT_EQ((*before)["id"], "main-tray");
  EXPECT_EQ((*before)["title"], "Tray tip");
  EXPECT_EQ((*before)["status"], "Active");
  // The icon file the host would load: the theme folder plus the icon name plus ".png".
  const std::string icon = (*before)["icon_theme_path"].get<std::string>() + "/" +
                           (*before)["icon_name"].get<std::string>() + ".png";
  EXPECT_TRUE(fs::exists(icon)) << icon;
  EXPECT_EQ(
      labels(*before),
      Json::parse(
          R"([["Status line",false,"standard"],["",true,"separator"],["Change",true,"standard"]])"));

  // Clicking "Change" makes the fixture report the menu event, then its changes made from another
  // thread.
  ASSERT_TRUE(probe_tray((*item)["bus_name"], (*item)["path"], "Change"));
  auto menu = app.until("menu");
  ASSERT_TRUE(menu) << app.failure_context();
  EXPECT_EQ((*menu)["id"], "change");
  // Each flag is the fixture's report that one change succeeded; "unknown" false and "has_tray"
  // true are part of the exact line.
  auto changed = app.until("changed");
  ASSERT_TRUE(changed);
  EXPECT_EQ(
      *changed,
      Json::parse(
          R"({"kind":"changed","tooltip":true,"menu":true,"icon":true,"unknown":false,"has_tray":true})"));

  auto after = probe_tray((*item)["bus_name"], (*item)["path"]);
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["title"], "Changed tip");
  EXPECT_EQ(labels(*after)[0], Json::parse(R"(["Changed status",false,"standard"])"));
  // A new icon gets a new name, so hosts that cache by name load it again.
  EXPECT_NE((*after)["icon_name"], (*before)["icon_name"]);
  // The file of the replaced icon must be deleted.
  EXPECT_FALSE(fs::exists(icon)) << "the replaced icon file is removed";
  // A packaged PNG reaches the tray host byte for byte, not decoded and encoded again.
  const std::string packaged = (*after)["icon_theme_path"].get<std::string>() + "/" +
                               (*after)["icon_name"].get<std::string>() + ".png";
  // Compared byte for byte against the packaged file.
  EXPECT_EQ(file_text(packaged),
            file_text(fs::path(QL_SOURCE_DIR) / "packaging/icons/tray-signed-in.png"));

  app.child().terminate();
  app.child().wait(kStepTimeout);
}

// The fixture app in a mount namespace of its own whose runtime folder is a tiny tmpfs, full.
TEST(ShellTray, AnIconThatCannotBeWrittenIsOneLineAndTheTrayRunsOnWithTheIconItHas) {
  REQUIRE_SESSION();
  const char* log = std::getenv("QL_SNI_LOG");
  if (!log) GTEST_SKIP() << "needs the fake tray watcher of scripts/with-session";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  const fs::path runtime = fs::temp_directory_path() / fmt::format("ql-full-run-{}", ::getpid());
  fs::create_directories(runtime);
  // The launcher's first element is the program to start, and the rest plus the app become its
  // arguments. The result is unshare with "... -c <script> <runtime> <kApp>", where sh takes $0 =
  // runtime and "$@" = kApp. The script mounts and fills the tmpfs, then execs the app inside the
  // namespace.
  std::vector<std::string> launcher = in_full_folder(runtime.string());
  // AppRun wants the program apart from its arguments.
  const std::string program = launcher.front();
  // The remaining elements are passed as AppRun's extra arguments.
  launcher.erase(launcher.begin());
  // Becomes "$@" for the script's final exec.
  launcher.push_back(kApp);
  const std::string id = unique_app_id();
  // Points the app's runtime folder at the full tmpfs. The mount is private to the child's
  // namespace, so the host sees only an empty folder.
  AppRun app("tray", launcher, id, program, {{"XDG_RUNTIME_DIR", runtime.string()}});
  auto item = ready_tray_item(app, log);
  ASSERT_TRUE(item);
  const std::string line = "Failed to write the tray icon: cannot write ";
  // Counts occurrences of the failure prefix in standard error; each search resumes one character
  // past the last hit.
  const auto lines_of = [&] {
    const std::string text = app.child().stderr_text();
    std::size_t n = 0;
    // at + 1 avoids finding the same occurrence again.
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(lines_of(), 1u) << app.failure_context();
  EXPECT_NE(app.child().stderr_text().find("No space left on device"), std::string::npos)
      << app.failure_context();

  auto before = probe_tray((*item)["bus_name"], (*item)["path"]);
  ASSERT_TRUE(before);
  // With no icon file written, the item names the themed icon called by the application id.
  EXPECT_EQ((*before)["icon_name"], id) << "the themed icon stands in";
  EXPECT_EQ((*before)["title"], "Tray tip");

  // A later icon fails the same way: one more line, the icon stays, the rest changes.
  ASSERT_TRUE(probe_tray((*item)["bus_name"], (*item)["path"], "Change"));
  auto changed = app.until("changed");
  ASSERT_TRUE(changed) << app.failure_context();
  EXPECT_EQ((*changed)["icon"], true);
  // Exactly one more line for the second failed icon, and no repeat of the first.
  EXPECT_EQ(lines_of(), 2u) << app.failure_context();
  auto after = probe_tray((*item)["bus_name"], (*item)["path"]);
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["icon_name"], id);
  EXPECT_EQ((*after)["title"], "Changed tip");
  EXPECT_TRUE(app.child().running());

  app.child().terminate();
  app.child().wait(kStepTimeout);
  // The tmpfs existed only inside the child's namespace, so only the empty host folder is removed.
  fs::remove_all(runtime);
}

// The icon folder a tray-only run's item names once it is registered; empty when it is not.
fs::path ready_icon_folder(AppRun& app, const char* log) {
  // Every failure gives an empty path; fs::is_directory is false for it, so the caller's ASSERT
  // fails.
  auto item = ready_tray_item(app, log);
  if (!item) return {};
  auto tray = probe_tray((*item)["bus_name"], (*item)["path"]);
  if (!tray) return {};
  // The folder the item names for its icons, which must be gone after the process ends.
  return (*tray)["icon_theme_path"].get<std::string>();
}

TEST(ShellTray, StopSignalsEndTheLoopSoTheIconFolderIsRemovedAndTheExitIsTheSignals) {
  REQUIRE_SESSION();
  const char* log = std::getenv("QL_SNI_LOG");
  if (!log) GTEST_SKIP() << "needs the fake tray watcher of scripts/with-session";
  // Each signal gets a fresh run, because the signal ends that run.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    AppRun app("tray", {});
    const fs::path folder = ready_icon_folder(app, log);
    ASSERT_TRUE(fs::is_directory(folder)) << folder << app.failure_context();

    ASSERT_EQ(::kill(app.child().pid(), signal), 0);
    // wait reports death by a signal as its negative number; SIGTERM, which is 15, gives -15.
    EXPECT_EQ(app.child().wait(kStepTimeout), -signal) << app.failure_context();
    EXPECT_FALSE(fs::exists(folder)) << folder << " left behind";
    // No "exit" line within 2 s: the signal must not end run() as a window close does.
    EXPECT_FALSE(app.until("exit", nullptr, 2s)) << "run() returned as after a window close";
  }
}

// The display ends under a tray-only run, which has no GTK loaded: the process ends with code 1,
// as GDK ends it, and the icon folder goes first. On X11 the X server ends; on Wayland the
// compositor.
TEST(ShellTray, LosingTheDisplayRemovesTheIconFolder) {
  REQUIRE_SESSION();
  const char* log = std::getenv("QL_SNI_LOG");
  if (!log) GTEST_SKIP() << "needs the fake tray watcher of scripts/with-session";
  for (const bool wayland : {false, true}) {
    SCOPED_TRACE(wayland ? "Wayland" : "X11");
    // Set only in the X11 case; the Wayland case uses `weston`.
    std::optional<ChildProcess> xvfb;
    // Constructed in both cases, which creates its temporary folder, but started only for Wayland.
    Weston weston;
    std::map<std::string, std::string> env;
    if (wayland) {
      ASSERT_TRUE(weston.start());
      // An absolute socket path, so the app's own XDG_RUNTIME_DIR does not matter.
      env = {{"WAYLAND_DISPLAY", (weston.runtime / weston.socket).string()},
             {"GDK_BACKEND", "wayland"}};
    } else {
      // With -displayfd 1, Xvfb picks a free display number and writes it to standard output once
      // it is ready.
      xvfb.emplace(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                            "640x480x24", "-nolisten", "tcp"},
                   std::map<std::string, std::string>{});
      auto display = xvfb->read_line(kStartTimeout);
      ASSERT_TRUE(display) << xvfb->stderr_text();
      // The number read, for example "1", becomes DISPLAY ":1".
      env = {{"DISPLAY", ":" + *display}, {"GDK_BACKEND", "x11"}};
    }
    AppRun app("tray", {}, unique_app_id(), kApp, env);
    const fs::path folder = ready_icon_folder(app, log);
    ASSERT_TRUE(fs::is_directory(folder)) << folder << app.failure_context();

    // The server the app is connected to in this case.
    ChildProcess& display = wayland ? *weston.process : *xvfb;
    display.terminate();
    // Asserts only that the server ended, not how.
    ASSERT_TRUE(display.wait(kStepTimeout));
    // Losing the display ends the tray-only run with code 1.
    EXPECT_EQ(app.child().wait(kStepTimeout), 1) << app.failure_context();
    EXPECT_FALSE(fs::exists(folder)) << folder << " left behind";
  }
}

}  // namespace
}  // namespace quillora::testing
