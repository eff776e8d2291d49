#pragma once
// How many descriptors a process has open, for the tests that look for a leaked one.
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace quillora::testing {

inline std::size_t open_descriptors(pid_t pid = ::getpid()) {
  std::size_t n = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

}  // namespace quillora::testing
