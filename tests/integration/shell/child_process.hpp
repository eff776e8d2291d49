#pragma once
// A child process for the tests: its standard output read line by line with time-outs, its
// standard error kept in a file.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillora::testing {

class ChildProcess {
 public:
  // Starts `argv[0]` with `argv` and the current environment plus `env`, in folder `cwd`.
  ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env,
               std::string cwd = {});
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of standard output, or nullopt at the end of output or after `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // The exit code once the child has ended (-signal when killed), or nullopt after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  [[nodiscard]] bool running();
  void terminate();
  [[nodiscard]] std::string stderr_text() const;
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string buffer_;
  std::string stderr_path_;
  std::optional<int> status_;
};

}  // namespace quillora::testing
