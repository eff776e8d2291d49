#pragma once
// A throwaway network namespace that the calling thread enters, and iproute2 commands in it.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace quillora::testing {

class NetnsScope {
 public:
  // Empty error: the namespace is entered. Otherwise why it could not be.
  std::string enter() {
    if (geteuid() != 0) return "needs root to create network namespaces (ip netns add)";
    static std::atomic<int> counter{0};
    name_ = "qlnet-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    if (std::system(("ip netns add " + name_ + " 2>/dev/null").c_str()) != 0) {
      name_.clear();
      return "ip netns add failed: network namespaces are not available here";
    }
    original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = original_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) close(target);
    if (!entered) return "cannot enter the namespace " + name_;
    inside_ = true;
    return {};
  }

  ~NetnsScope() {
    if (inside_) (void)setns(original_, CLONE_NEWNET);
    if (original_ >= 0) close(original_);
    if (!name_.empty()) (void)std::system(("ip netns del " + name_).c_str());
  }

  // Runs "ip <args>" inside the namespace; true when it succeeded.
  bool ip(const std::string& args) const {
    return std::system(("ip -n " + name_ + " " + args).c_str()) == 0;
  }
  // Runs a file of ip commands in one process.
  bool ip_batch(const std::string& path) const {
    return std::system(("ip -n " + name_ + " -batch " + path).c_str()) == 0;
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  int original_ = -1;
  bool inside_ = false;
};

}  // namespace quillora::testing
