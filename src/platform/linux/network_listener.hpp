#pragma once
// The platform's one listener thread: waits on every subscribed multicast socket and calls
// each socket's callback once per message it receives.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/linux/network_socket.hpp"
#include "platform/network.hpp"

namespace quillora::netlink {

class Listener {
 public:
  Listener();
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // The error is an errno: the listener could not be set up.
  std::expected<std::uint64_t, int> add(std::shared_ptr<nl_sock> sock,
                                        NetworkChangeCallback callback);
  // Once it returns the callback is not running and will not run again.
  void remove(std::uint64_t id);

 private:
  struct Entry {
    std::shared_ptr<nl_sock> sock;
    NetworkChangeCallback callback;
    bool broken = false;  // a socket in error is left out of the poll set
  };
  void run();
  void wake();
  void drain(Entry& entry);

  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t next_id_ = 0;
  std::uint64_t generation_ = 0;       // bumped by every change of the entries
  std::uint64_t seen_generation_ = 0;  // the generation the thread polls with
  bool stopping_ = false;
  int wake_fd_ = -1;
  std::thread thread_;
};

// A subscription that leaves the listener when dropped.
class ListenerSubscription : public NetworkSubscription {
 public:
  ListenerSubscription(std::shared_ptr<Listener> listener, std::uint64_t id)
      : listener_(std::move(listener)), id_(id) {}
  ~ListenerSubscription() override { listener_->remove(id_); }

 private:
  std::shared_ptr<Listener> listener_;
  std::uint64_t id_;
};

}  // namespace quillora::netlink
