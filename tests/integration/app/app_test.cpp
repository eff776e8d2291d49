#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>
#include <utility>

#include "integration/common/standin_process.hpp"
#include "running_program.hpp"

namespace {

using nlohmann::json;
using quillora::testing::calls_of;
using quillora::testing::ChildProcess;
using quillora::testing::LogTail;
using quillora::testing::TrayView;
using namespace std::chrono_literals;

bool on_sway() { return std::getenv("WAYLAND_DISPLAY") && std::getenv("SWAYSOCK"); }

// The backend stand-in on the port of the program's compiled-in loopback origin, when it has one.
std::unique_ptr<quillora::testing::StandIn> standin_on_built_origin() {
  std::smatch match;
  const std::string origin = QL_BUILT_BACKEND_ORIGIN;
  if (!std::regex_match(origin, match, std::regex(R"(http://127\.0\.0\.1:(\d+))"))) return nullptr;
  return std::make_unique<quillora::testing::StandIn>(nullptr, std::stoi(match[1]));
}

using quillora::testing::ClearTokenAtEnd;
using quillora::testing::in_session;
using quillora::testing::kSignedInTray;
using quillora::testing::kSignedOutTray;
using quillora::testing::ms;
using quillora::testing::run;
using quillora::testing::RunningProgram;
using quillora::testing::second_start;
using quillora::testing::setup_starts;
using quillora::testing::store_token;

TEST(Program, PageCallsTheCommandsSecondStartsRouteDeepLinksAndClosingEndsTheProcess) {
  if (!in_session()) GTEST_SKIP() << "needs scripts/with-session (Xvfb and a session bus)";
  const auto standin = standin_on_built_origin();
  LogTail tray_log("QL_SNI_LOG"), notifications("QL_NOTIFY_LOG");
  RunningProgram program;
  ASSERT_TRUE(program.read_until("ready", 60s)) << program.stderr_text();
  auto& r = program.reports;

  // A signed-out start: the signed-out tray, the reminder once, and the main window (whose page
  // made the reports).
  auto tray = quillora::testing::wait_tray_item(tray_log, 10s);
  ASSERT_TRUE(tray) << "no tray item reached the watcher";
  EXPECT_EQ(tray->wait_until(kSignedOutTray, 5s), kSignedOutTray);
  auto shown = calls_of(notifications.lines(), "Notify");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["summary"], "Pending to log in");
  EXPECT_EQ(shown[0]["body"], "Click this notification to open the application.");
  EXPECT_EQ(shown[0]["actions"], json::array({"dismiss", "Dismiss"}));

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
  EXPECT_EQ(tray->wait_until(kSignedOutTray, 5s), kSignedOutTray);

  // Only a single "quillora-desktop" URL after the program path is a deep link.
  EXPECT_EQ(second_start({"quillora-desktop://auth/callback?code=a", "extra"}), 0);
  EXPECT_EQ(second_start({"https://example.com/auth/callback?code=a"}), 0);
  EXPECT_FALSE(program.read_until("event:auth-error", 1500ms));
  // This one reaches the sign-in callback, which has no sign-in pending and says so.
  EXPECT_EQ(second_start({"quillora-desktop://auth/callback?code=a|b"}), 0);
  ASSERT_TRUE(program.read_until("event:auth-error", 15s)) << program.stderr_text();
  EXPECT_TRUE(r["event:auth-error"][0]["value"]["payload"].is_string());

  EXPECT_EQ(program.close_window_and_wait(), 0) << program.stderr_text();
  // Signed out, with no sign-in pending: nothing of this reached the backend.
  if (standin) {
    EXPECT_TRUE(standin->requests().empty()) << standin->requests().size();
  }
}

TEST(Program, AUrlOnTheFirstCommandLineNeverReachesTheSignIn) {
  if (!in_session()) GTEST_SKIP() << "needs scripts/with-session (Xvfb and a session bus)";
  const auto standin = standin_on_built_origin();
  RunningProgram program({"quillora-desktop://auth/callback?code=first"});
  ASSERT_TRUE(program.read_until("ready", 60s)) << program.stderr_text();
  EXPECT_FALSE(program.read_until("event:auth-error", 1500ms));
  EXPECT_EQ(program.stderr_text().find("Auth callback error"), std::string::npos);
  EXPECT_EQ(program.close_window_and_wait(), 0);
  if (standin) {
    EXPECT_TRUE(standin->requests().empty()) << "the code was exchanged";
  }
}

// Whether sway has the keyboard focus on the window of this title (nullopt: no such window).
std::optional<bool> sway_focused(const std::string& title) {
  const json tree = json::parse(run("swaymsg -r -t get_tree"), nullptr, false);
  std::optional<bool> found;
  std::function<void(const json&)> walk = [&](const json& node) {
    if (!node.is_object()) return;
    const auto name = node.find("name");
    if (name != node.end() && name->is_string() && *name == title)
      found = node.value("focused", false);
    for (const char* children : {"nodes", "floating_nodes"})
      if (node.contains(children))
        for (const auto& child : node[children]) walk(child);
  };
  walk(tree);
  return found;
}

bool wait_sway_focused(const std::string& title, bool focused, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  do {
    if (sway_focused(title) == focused) return true;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

// Another program's window opened over the main window (sway opens windows as tabs there).
constexpr const char* kCoverWindow =
    "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk\n"
    "w = Gtk.Window(title='cover'); w.connect('destroy', Gtk.main_quit); w.show_all(); Gtk.main()";

// A second start brings the covered main window forward with the activation its launcher got
// from the compositor; without one the compositor refuses the request, as a desktop does.
TEST(Wayland, ACoveredMainWindowComesForwardOnASecondStart) {
  if (!in_session() || !on_sway()) GTEST_SKIP() << "runs in scripts/with-session --wayland";
  RunningProgram program;
  ASSERT_TRUE(program.read_until("ready", 60s)) << program.stderr_text();
  const std::string main_title = "quillora Vumo";
  ASSERT_TRUE(wait_sway_focused(main_title, true, 10s)) << run("swaymsg -t get_tree");
  ChildProcess cover({"/usr/bin/python3", "-c", kCoverWindow}, {});
  ASSERT_TRUE(wait_sway_focused("cover", true, 30s)) << cover.stderr_text();
  ASSERT_EQ(sway_focused(main_title), false);

  EXPECT_EQ(second_start({}), 0);
  EXPECT_FALSE(wait_sway_focused(main_title, true, 2s)) << "came forward without a token";

  for (const char* variable : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    std::string token = run(QL_ACTIVATION_TOKEN " com.quillora.client");
    while (!token.empty() && token.back() == '\n') token.pop_back();
    ASSERT_FALSE(token.empty()) << "the compositor gave no token";
    EXPECT_EQ(second_start({}, 15s, {{variable, token}}), 0) << variable;
    EXPECT_TRUE(wait_sway_focused(main_title, true, 10s)) << variable << program.stderr_text();
    run("swaymsg '[title=\"^cover$\"] focus' >/dev/null");
    ASSERT_TRUE(wait_sway_focused("cover", true, 10s)) << variable;
  }
  EXPECT_EQ(program.close_window_and_wait(), 0) << program.stderr_text();
}

// A signed-in start whose monitor sensor cannot start: the network sensor still runs, so the tray
// says detection is running; no reminder and no window until the tray's "Open Dashboard".
TEST(Program, SignedInStartWithAFailedSensor) {
  if (!in_session()) GTEST_SKIP() << "needs scripts/with-session (Xvfb and a session bus)";
  ClearTokenAtEnd clear;
  store_token("stored-token");
  LogTail tray_log("QL_SNI_LOG"), notifications("QL_NOTIFY_LOG");
  RunningProgram program({}, {{"QL_APP_TEST_FAULT", "monitor-watcher"}});
  auto tray = quillora::testing::wait_tray_item(tray_log, 30s);
  ASSERT_TRUE(tray) << program.stderr_text();
  EXPECT_EQ(tray->wait_until(kSignedInTray, 5s), kSignedInTray);
  EXPECT_FALSE(program.read_until("get_monitor_info", 1500ms)) << "a window opened by itself";
  EXPECT_EQ(calls_of(notifications.lines(), "Notify").size(), 0u);
  EXPECT_NE(program.stderr_text().find(
                "Failed to start sensor 'monitor': udev monitor unavailable in this test\n"),
            std::string::npos)
      << program.stderr_text();

  ASSERT_TRUE(tray->click("Open Dashboard"));
  ASSERT_TRUE(program.read_until("ready", 60s)) << program.stderr_text();
  auto& r = program.reports;
  EXPECT_EQ(r["is_authenticated"][0]["value"], true);
  EXPECT_TRUE(r["get_network_info"][0]["ok"]);
  EXPECT_TRUE(r["get_network_info"][0]["value"]["connections"].is_array());
  // The page's logout turns the tray back, and a sign-out shows no reminder.
  EXPECT_EQ(r["logout"][0]["ok"], true);
  EXPECT_EQ(tray->wait_until(kSignedOutTray, 5s), kSignedOutTray);
  EXPECT_EQ(calls_of(notifications.lines(), "Notify").size(), 0u);
  EXPECT_EQ(program.close_window_and_wait(), 0) << program.stderr_text();
}

// The runtime folder, where the tray's icon files go, is a tiny full tmpfs in a mount namespace
// of the program's own: the start goes on with the tray, its icon by name.
TEST(Program, AFullRuntimeFolderCostsTheTrayItsIconFileAndNothingElse) {
  if (!in_session()) GTEST_SKIP() << "needs scripts/with-session (Xvfb and a session bus)";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  const auto runtime =
      std::filesystem::temp_directory_path() / ("ql-app-full-run-" + std::to_string(::getpid()));
  std::filesystem::create_directories(runtime);
  LogTail tray_log("QL_SNI_LOG");
  RunningProgram program({}, {{"XDG_RUNTIME_DIR", runtime.string()}},
                         quillora::testing::in_full_folder(runtime.string()));
  auto tray = quillora::testing::wait_tray_item(tray_log, 60s);
  ASSERT_TRUE(tray) << program.stderr_text();
  const TrayView by_name{kSignedOutTray.title, 0, kSignedOutTray.menu};
  EXPECT_EQ(tray->wait_until(by_name, 5s), by_name);
  ASSERT_TRUE(program.read_until("ready", 60s)) << program.stderr_text();
  EXPECT_NE(program.stderr_text().find("Failed to write the tray icon: cannot write "),
            std::string::npos)
      << program.stderr_text();
  EXPECT_EQ(program.stderr_text().find("Failed to setup app"), std::string::npos);
  EXPECT_EQ(program.close_window_and_wait(), 0) << program.stderr_text();
  std::filesystem::remove_all(runtime);
}

TEST(Program, AnUnreadableDeviceIdEndsTheStart) {
  if (!in_session()) GTEST_SKIP() << "needs scripts/with-session (Xvfb and a session bus)";
  LogTail tray_log("QL_SNI_LOG");
  ChildProcess program({QL_APP_HARNESS}, {{"QL_APP_TEST_FAULT", "device-id"}});
  EXPECT_EQ(program.wait(60s).value_or(-1000), 101);
  EXPECT_EQ(program.stderr_text(),
            "device id is required for token refresh: /nonexistent/machine-id: No such file or "
            "directory\n");
  EXPECT_TRUE(tray_log.lines().empty()) << "setup ended before the tray";
}

// The process that owns the Secret Service's name on the session bus; 0 when none does.
pid_t secret_service_pid() {
  const std::string answer =
      run("gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m "
          "org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets 2>/dev/null");
  const auto at = answer.find("uint32 ");
  return at == std::string::npos ? 0 : std::atoi(answer.c_str() + at + 7);
}

bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// The user at the keyring's unlock prompt (the gcr prompter's window on this display) types the
// session's password; false when no prompt window appeared within `timeout`.
bool answer_unlock_prompt(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  std::string window;
  while (window.empty() && std::chrono::steady_clock::now() < end) {
    window =
        run("xdotool search --onlyvisible --name '^Unlock Login Keyring$' 2>/dev/null | head -1");
    while (!window.empty() && window.back() == '\n') window.pop_back();
    if (window.empty()) std::this_thread::sleep_for(100ms);
  }
  if (window.empty()) return false;
  run("xdotool windowfocus --sync " + window +
      " && sleep 0.3 && xdotool type --delay 10 "
      "ql-test-password && xdotool key Return");
  return true;
}

// Waits until the session's login collection reads as unlocked; false after `timeout`.
bool wait_unlocked(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  do {
    if (run("gdbus call --session -d org.freedesktop.secrets -o "
            "/org/freedesktop/secrets/collection/login -m org.freedesktop.DBus.Properties.Get "
            "org.freedesktop.Secret.Collection Locked 2>/dev/null") == "(<false>,)\n")
      return true;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

bool token_stored() {
  return run("secret-tool search --all service quillora-vumo username refresh-token 2>&1")
             .find("label = ") != std::string::npos;
}

// A stored token in a locked keyring, on a bus that starts the keyring's unlock prompter (the
// desktop's gcr prompter on this display). Run by its own test in such a session
// (QL_APP_TEST_LOCKED_KEYRING set).
class LockedKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!in_session() || !std::getenv("QL_APP_TEST_LOCKED_KEYRING"))
      GTEST_SKIP() << "runs as its own test in scripts/with-session --activating-bus";
    // The prompt is answered, or found still up, with xdotool.
    if (!std::getenv("DISPLAY"))
      GTEST_SKIP() << "finds the keyring's unlock prompt with xdotool, which needs X11";
    if (!token_stored()) store_token("locked-token");
    ASSERT_EQ(quillora::testing::lock_login_collection(), "(<true>,)\n");
  }
};

// Nobody answers the prompt. The first upload's read waits at it; the tray and a second start
// answer meanwhile; the sign-out stops waiting for that read without dismissing its prompt, waits
// its own bound and fails saying so. The keyring daemon is the one that was there before, the
// token is still stored and the prompt is still up for the user.
TEST_F(LockedKeyring, ASignOutWithAReadAtThePromptFailsAndLeavesThePromptToTheUser) {
  LogTail tray_log("QL_SNI_LOG");
  RunningProgram program({}, {{"QL_APP_TEST_PROMPT_BOUND_MS", "2000"}});
  const auto started = setup_starts(program);
  auto tray = quillora::testing::wait_tray_item(tray_log, 3s);
  ASSERT_TRUE(tray) << program.stderr_text();
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      3s - (std::chrono::steady_clock::now() - started));
  EXPECT_EQ(tray->wait_until(kSignedInTray, std::max(left, 0ms)), kSignedInTray)
      << "a locked token counts as stored";
  const auto tray_seen = std::chrono::steady_clock::now();

  // The first upload (after its 10-second debounce) reads the token, which asks for the unlock
  // prompt; while the prompt waits, a second start and is_authenticated still answer.
  EXPECT_TRUE(quillora::testing::wait_bus_name("org.gnome.keyring.SystemPrompter", 30s))
      << "no unlock prompt was asked for";
  const pid_t keyring = secret_service_pid();
  ASSERT_TRUE(alive(keyring));
  const auto second_started = std::chrono::steady_clock::now();
  EXPECT_EQ(second_start({"quillora-desktop://auth/callback?code=a"}, 3s), 0);
  const auto second_ended = std::chrono::steady_clock::now();
  ASSERT_TRUE(program.read_until("is_authenticated", 60s)) << program.stderr_text();
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(program.reports["is_authenticated"][0]["value"], true);
  EXPECT_TRUE(program.child().running()) << program.stderr_text();

  ASSERT_TRUE(program.read_until("logout", 60s)) << program.stderr_text();
  const auto logged_out = std::chrono::steady_clock::now();
  const json& logout = program.reports["logout"][0];
  EXPECT_EQ(logout["ok"], false) << logout;
  EXPECT_EQ(logout["value"],
            "Failed to delete refresh token: Platform secure storage failure: the keyring's "
            "unlock prompt was not answered within 2 s")
      << program.stderr_text();
  EXPECT_EQ(secret_service_pid(), keyring) << "the keyring daemon was replaced";
  EXPECT_TRUE(alive(keyring)) << "the keyring daemon ended";
  EXPECT_TRUE(token_stored());
  EXPECT_EQ(tray->read(), kSignedInTray);
  EXPECT_EQ(program.stderr_text().find("CRITICAL"), std::string::npos) << program.stderr_text();

  // The prompt is still there; the user unlocks later, and the keyring stays.
  EXPECT_TRUE(answer_unlock_prompt(5s)) << "the unlock prompt went away";
  EXPECT_TRUE(wait_unlocked(10s));
  EXPECT_TRUE(alive(keyring));
  std::printf("figures: tray %lld ms, second start %lld ms, logout %lld ms, keyring %d alive\n",
              ms(tray_seen - started), ms(second_ended - second_started), ms(logged_out - asked),
              static_cast<int>(keyring));
}

// The user unlocks at the prompt while the sign-out waits: the sign-out succeeds, with the same
// keyring daemon, and the tray shows it.
TEST_F(LockedKeyring, ASignOutSucceedsOnceTheUserUnlocks) {
  LogTail tray_log("QL_SNI_LOG");
  RunningProgram program({}, {{"QL_APP_TEST_PROMPT_BOUND_MS", "60000"}});
  auto tray = quillora::testing::wait_tray_item(tray_log, 30s);
  ASSERT_TRUE(tray) << program.stderr_text();
  EXPECT_EQ(tray->wait_until(kSignedInTray, 5s), kSignedInTray);
  EXPECT_TRUE(quillora::testing::wait_bus_name("org.gnome.keyring.SystemPrompter", 30s))
      << "no unlock prompt was asked for";
  const pid_t keyring = secret_service_pid();
  ASSERT_TRUE(alive(keyring));
  EXPECT_EQ(second_start({}, 3s), 0);
  ASSERT_TRUE(program.read_until("is_authenticated", 60s)) << program.stderr_text();
  const auto asked = std::chrono::steady_clock::now();

  // The page signs out now; the user answers the prompts that are up.
  ASSERT_TRUE(answer_unlock_prompt(10s));
  while (!program.read_until("logout", 2s) && answer_unlock_prompt(1s)) {
  }
  ASSERT_TRUE(program.read_until("logout", 30s)) << program.stderr_text();
  const auto logged_out = std::chrono::steady_clock::now();
  EXPECT_EQ(program.reports["logout"][0]["ok"], true) << program.reports["logout"][0];
  ASSERT_TRUE(program.read_until("event:auth-state-changed", 10s));
  EXPECT_EQ(tray->wait_until(kSignedOutTray, 5s), kSignedOutTray);
  EXPECT_FALSE(token_stored());
  EXPECT_EQ(secret_service_pid(), keyring) << "the keyring daemon was replaced";
  EXPECT_TRUE(alive(keyring));
  EXPECT_EQ(program.stderr_text().find("CRITICAL"), std::string::npos) << program.stderr_text();
  std::printf("figures: logout with the user unlocking %lld ms\n", ms(logged_out - asked));
  EXPECT_EQ(program.close_window_and_wait(), 0) << program.stderr_text();
}

// A gnome-keyring daemon started by the test on the session's bus, its login keyring holding
// `token` already when its Secret Service appears; stopped when this ends.
class LateKeyring {
 public:
  explicit LateKeyring(const std::string& token) {
    // The keyring file is written by a daemon on a bus of its own, which ends before the
    // session's daemon starts.
    const std::string seed =
        "echo -n ql-test-password | gnome-keyring-daemon --unlock --components=secrets "
        ">/dev/null 2>&1; printf '" +
        token +
        "' | secret-tool store --label=test service "
        "quillora-vumo username refresh-token; pid=$(gdbus call --session -d org.freedesktop.DBus "
        "-o /org/freedesktop/DBus -m org.freedesktop.DBus.GetConnectionUnixProcessID "
        "org.freedesktop.secrets | sed -n 's/^(uint32 \\([0-9]*\\),)$/\\1/p'); kill $pid; while "
        "kill -0 $pid 2>/dev/null; do sleep 0.05; done";
    run("dbus-run-session -- sh -c \"" + seed + "\" 2>/dev/null");
    run("echo -n ql-test-password | gnome-keyring-daemon --unlock --components=secrets "
        ">/dev/null 2>&1");
    if (quillora::testing::wait_bus_name("org.freedesktop.secrets", 10s))
      pid_ = secret_service_pid();
  }
  ~LateKeyring() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = 0;
};

// No keyring when the program starts: it starts signed out (the window opens, the page's check
// fails). A keyring holding a token that starts later signs the program in as its Secret
// Service appears: tray and page follow without the page asking again.
// Run by its own test in scripts/with-session --no-keyring (QL_APP_TEST_LATE_KEYRING set).
TEST(NoKeyringAtStart, TheSignInFollowsAKeyringThatStartsLater) {
  if (!in_session() || !std::getenv("QL_APP_TEST_LATE_KEYRING"))
    GTEST_SKIP() << "runs as its own test in scripts/with-session --no-keyring";
  LogTail tray_log("QL_SNI_LOG");
  RunningProgram program;
  ASSERT_TRUE(program.read_until("ready", 60s)) << program.stderr_text();
  auto tray = quillora::testing::wait_tray_item(tray_log, 10s);
  ASSERT_TRUE(tray) << program.stderr_text();
  EXPECT_EQ(tray->wait_until(kSignedOutTray, 5s), kSignedOutTray);
  EXPECT_EQ(program.reports["is_authenticated"][0]["ok"], false);

  LateKeyring keyring("late-token");
  ASSERT_TRUE(keyring.running());
  const auto appeared = std::chrono::steady_clock::now();
  ASSERT_TRUE(program.read_until("event:auth-completed", 10s)) << program.stderr_text();
  EXPECT_EQ(tray->wait_until(kSignedInTray, 5s), kSignedInTray);
  std::printf("figures: signed in %lld ms after the keyring appeared\n",
              ms(std::chrono::steady_clock::now() - appeared));
  EXPECT_EQ(program.close_window_and_wait(), 0) << program.stderr_text();
}

// Pauses the session's keyring daemon (SIGSTOP) while it lives: the Secret Service is there
// but never answers, as when the daemon hangs.
class PausedKeyring {
 public:
  PausedKeyring() : pid_(secret_service_pid()) {
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid_) + "/comm"), name);
    if (pid_ <= 0 || !name.starts_with("gnome-keyring")) pid_ = 0;
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
  }
  ~PausedKeyring() { resume(); }
  void resume() {
    if (pid_ > 0) ::kill(std::exchange(pid_, 0), SIGCONT);
  }
  bool paused() const { return pid_ > 0; }

 private:
  pid_t pid_ = 0;
};

// A keyring that does not answer holds neither the tray nor the window: the tray shows the
// signed-out state at once, the page's commands answer (is_authenticated with the failure once
// its bound of 5 s has passed, logout once its own has). Once it answers again the program
// follows the token it holds; closing the window ends the program.
// Run by its own test in a session of its own (QL_APP_TEST_HUNG_KEYRING set).
TEST(HungKeyring, TrayWindowAndExitDoNotWaitForIt) {
  if (!in_session() || !std::getenv("QL_APP_TEST_HUNG_KEYRING"))
    GTEST_SKIP() << "runs as its own test in scripts/with-session";
  store_token("unreachable-token");
  PausedKeyring paused;
  ASSERT_TRUE(paused.paused()) << "no keyring daemon on this bus";

  LogTail tray_log("QL_SNI_LOG");
  RunningProgram program({}, {{"QL_APP_TEST_PROMPT_BOUND_MS", "2000"}});
  const auto started = setup_starts(program);
  auto tray = quillora::testing::wait_tray_item(tray_log, 3s);
  ASSERT_TRUE(tray) << program.stderr_text();
  EXPECT_EQ(tray->wait_until(kSignedOutTray, 3s), kSignedOutTray);
  const auto tray_seen = std::chrono::steady_clock::now();

  // Unanswered, the start counts as signed out: the window opens and its page runs.
  ASSERT_TRUE(program.read_until("get_monitor_info", 30s)) << program.stderr_text();
  ASSERT_TRUE(program.read_until("is_authenticated", 30s)) << program.stderr_text();
  const json& stored = program.reports["is_authenticated"][0];
  EXPECT_EQ(stored["ok"], false);
  EXPECT_EQ(stored["value"],
            "Failed to load refresh token: Couldn't access platform secure storage: the keyring "
            "did not answer within 5 s");
  ASSERT_TRUE(program.read_until("logout", 30s)) << program.stderr_text();
  EXPECT_EQ(program.reports["logout"][0]["value"],
            "Failed to delete refresh token: Couldn't access platform secure storage: the keyring "
            "did not answer within 2 s");
  // The main thread still serves the tray while the keyring calls wait.
  EXPECT_EQ(tray->read(), kSignedOutTray);

  // The keyring answers again: a re-check finds the token, and tray and page follow.
  paused.resume();
  const auto resumed = std::chrono::steady_clock::now();
  ASSERT_TRUE(program.read_until("event:auth-completed", 40s)) << program.stderr_text();
  EXPECT_EQ(tray->wait_until(kSignedInTray, 5s), kSignedInTray);
  const auto followed = std::chrono::steady_clock::now();

  ASSERT_TRUE(program.read_until("ready", 30s)) << program.stderr_text();
  const auto closing = std::chrono::steady_clock::now();
  EXPECT_EQ(program.close_window_and_wait(), 0) << program.stderr_text();
  std::printf(
      "figures: tray %lld ms, signed in %lld ms after the keyring answered again, exit "
      "%lld ms\n",
      ms(tray_seen - started), ms(followed - resumed),
      ms(std::chrono::steady_clock::now() - closing));
}

}  // namespace
