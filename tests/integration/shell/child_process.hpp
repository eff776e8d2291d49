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

// A command line that runs the program given after it in a mount namespace of its own, where
// `dir` is a tiny tmpfs filled up (needs root): a full runtime folder.
inline std::vector<std::string> in_full_folder(const std::string& dir) {
  return {"/usr/bin/unshare",
          "--mount",
          "--propagation",
          "private",
          "/bin/sh",
          "-c",
          "mount -t tmpfs -o size=16k,mode=700 ql-full \"$0\" && "
          "{ cat /dev/zero > \"$0/fill\"; } 2>/dev/null; exec \"$@\"",
          dir};
}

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
