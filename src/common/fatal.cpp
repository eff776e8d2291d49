#include "common/fatal.hpp"

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define QL_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QL_LEAK_CHECK 1
#endif
#endif
#ifdef QL_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace quillora {

void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
#ifdef QL_LEAK_CHECK
  __lsan_do_leak_check();
#endif
  std::_Exit(status);
}

void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  end_process(101);
}

}  // namespace quillora
