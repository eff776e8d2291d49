#pragma once
// Standard output of a shell command, for tests that check what a tool prints.

#include <cstdio>
#include <memory>
#include <string>

namespace quillora::testing {

inline std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string out;
  char chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0;)
    out.append(chunk, n);
  return out;
}

}  // namespace quillora::testing
