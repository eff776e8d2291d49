#pragma once
// The whole program as the app tests run it: the harness as a child process with the page's
// reports read from its standard output, second starts, and session services paused under it.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "support/desktop_services.hpp"
#include "support/run_command.hpp"

namespace quillora::testing {

inline bool in_session() {
  return (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) &&
         std::getenv("DBUS_SESSION_BUS_ADDRESS");
}

inline const TrayView kSignedOutTray{"quillora Vumo \u2014 sign in required", 1024,
                                     "Sign in to quillora Vumo | --- | Open Dashboard"};
inline const TrayView kSignedInTray{
    "quillora Vumo", 44, "\u25CF quillora Vumo is running (disabled) | --- | Open Dashboard"};

inline long long ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

class RunningProgram {
 public:
  // `launcher`: a command line that starts the program given as its last argument.
  explicit RunningProgram(std::vector<std::string> extra_args = {},
                          std::map<std::string, std::string> env = {},
                          std::vector<std::string> launcher = {}) {
    close_file_ = std::filesystem::temp_directory_path() /
                  ("ql-app-close-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::remove(close_file_);
    std::vector<std::string> argv = std::move(launcher);
    argv.push_back(QL_APP_HARNESS);
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    env["QL_APP_TEST_CLOSE_FILE"] = close_file_.string();
    child_ = std::make_unique<ChildProcess>(argv, env);
  }
  ~RunningProgram() { std::filesystem::remove(close_file_); }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Reads the page's reports until `name` has arrived; false on time-out.
  bool read_until(const std::string& name, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!reports.contains(name)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds(0)) return false;
      auto line = child_->read_line(left);
      if (!line) return false;
      auto report = nlohmann::json::parse(*line, nullptr, false);
      if (report.is_object() && report.contains("name")) reports[report["name"]].push_back(report);
    }
    return true;
  }

  int close_window_and_wait() {
    std::ofstream(close_file_) << "close\n";
    auto code = child_->wait(std::chrono::seconds(15));
    return code ? *code : -1000;
  }

  std::string stderr_text() const { return child_->stderr_text(); }
  ChildProcess& child() { return *child_; }
  std::map<std::string, std::vector<nlohmann::json>> reports;

 private:
  static inline int counter_ = 0;
  std::filesystem::path close_file_;
  std::unique_ptr<ChildProcess> child_;
};

// A second start of the program with `args`; its exit code (-1000 after `timeout`).
inline int second_start(const std::vector<std::string>& args,
                        std::chrono::milliseconds timeout = std::chrono::seconds(15),
                        std::map<std::string, std::string> env = {}) {
  std::vector<std::string> argv{QL_APP_HARNESS};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess second(argv, std::move(env));
  auto code = second.wait(timeout);
  return code ? *code : -1000;
}

// The moment the program holds its application id, just before setup runs: the process start
// before it (GTK, the packaged pages) is slow on a loaded machine and not at issue.
inline std::chrono::steady_clock::time_point setup_starts(RunningProgram& program) {
  EXPECT_TRUE(wait_bus_name("com.quillora.client", std::chrono::seconds(60)))
      << program.stderr_text();
  return std::chrono::steady_clock::now();
}

inline void store_token(const std::string& token) {
  ASSERT_EQ(std::system(("printf '" + token +
                         "' | secret-tool store --label=test service quillora-vumo username "
                         "refresh-token")
                            .c_str()),
            0);
}

// Tests that store a token leave the keyring empty for the signed-out starts.
struct ClearTokenAtEnd {
  ~ClearTokenAtEnd() {
    (void)std::system("secret-tool clear service quillora-vumo username refresh-token");
  }
};

// Pauses (SIGSTOP) the process that owns `bus_name` while it lives, when its command line holds
// `command_part`: the service is there but never answers, as when it hangs.
class PausedService {
 public:
  PausedService(const std::string& bus_name, const std::string& command_part) {
    const std::string answer =
        run("gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m "
            "org.freedesktop.DBus.GetConnectionUnixProcessID " +
            bus_name);
    const auto at = answer.find("uint32 ");
    pid_ = at == std::string::npos ? 0 : std::atoi(answer.c_str() + at + 7);
    std::string command;
    std::ifstream cmdline("/proc/" + std::to_string(pid_) + "/cmdline");
    for (std::string word; std::getline(cmdline, word, '\0');) command += word + " ";
    if (pid_ <= 0 || command.find(command_part) == std::string::npos) pid_ = 0;
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
  }
  ~PausedService() { resume(); }
  PausedService(const PausedService&) = delete;
  PausedService& operator=(const PausedService&) = delete;
  bool paused() const { return pid_ > 0; }
  void resume() {
    if (pid_ > 0) ::kill(std::exchange(pid_, 0), SIGCONT);
  }

 private:
  pid_t pid_ = 0;
};

}  // namespace quillora::testing
