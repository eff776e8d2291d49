/*
 * Walks /proc for processes named as WebKit web processes whose parent is this process, and raises
 * each one's oom_score_adj to kWebProcessOomScoreAdj. This makes the kernel's out-of-memory killer
 * choose them before this process; a score already at or above that value is left alone.
 */
#include "shell/webkit/web_process_oom.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace quillora::shell {
namespace {

// The kernel cuts a process name at 15 bytes.
constexpr std::string_view kWebProcessName = "WebKitWebProces";

// One read of at most 512 bytes; an unreadable, vanished or empty file gives an empty string. Only
// the leading fields matter, so a truncated read is harmless.
std::string read_small_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[512];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// A web process of ours: /proc/PID/stat is "PID (NAME) STATE PPID ...".
bool is_our_web_process(const std::string& pid) {
  const std::string stat = read_small_file("/proc/" + pid + "/stat");
  const auto open = stat.find('(');
  // The last ')' ends the name, since the name itself may hold ')' or spaces.
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  if (std::string_view(stat).substr(open + 1, close - open - 1) != kWebProcessName) return false;
  // After ") " come the state and the parent's pid.
  const auto parent_at = stat.find(' ', close + 2);
  if (parent_at == std::string::npos) return false;
  return std::atoi(stat.c_str() + parent_at + 1) == ::getpid();
}

void raise_oom_score(const std::string& pid) {
  const std::string path = "/proc/" + pid + "/oom_score_adj";
  const std::string now = read_small_file(path);
  // Never lowers the score, and a repeated scan writes nothing.
  if (now.empty() || std::atoi(now.c_str()) >= kWebProcessOomScoreAdj) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  const std::string value = std::to_string(kWebProcessOomScoreAdj);
  (void)!::write(fd, value.data(), value.size());
  ::close(fd);
}

}  // namespace

void make_web_processes_expendable() {
  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string pid = entry->d_name;
    // Only all-digit entries are processes; "self" and "." are skipped.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (is_our_web_process(pid)) raise_oom_score(pid);
  }
  ::closedir(proc);
}

}  // namespace quillora::shell
