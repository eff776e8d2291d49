#include "platform/linux/network_listener.hpp"

#include <netlink/errno.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace quillora::netlink {

Listener::Listener() : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Listener::~Listener() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
  if (wake_fd_ >= 0) close(wake_fd_);
}

void Listener::wake() {
  const std::uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
}

std::expected<std::uint64_t, int> Listener::add(std::shared_ptr<nl_sock> sock,
                                                NetworkChangeCallback callback) {
  std::lock_guard lock(mutex_);
  if (wake_fd_ < 0) return std::unexpected(EMFILE);
  const std::uint64_t id = ++next_id_;
  entries_.emplace(id, Entry{std::move(sock), std::move(callback)});
  ++generation_;
  if (thread_.joinable()) {
    wake();
    return id;
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error& e) {
    entries_.erase(id);
    return std::unexpected(e.code().value());
  }
  return id;
}

void Listener::remove(std::uint64_t id) {
  std::shared_ptr<nl_sock> released;
  {
    std::unique_lock lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    released = std::move(it->second.sock);
    entries_.erase(it);
    const std::uint64_t wanted = ++generation_;
    wake();
    // Callbacks run under the lock, so none of this entry runs from here on; waiting for the
    // thread to poll afresh keeps the socket out of its poll set before it is closed.
    if (std::this_thread::get_id() != thread_.get_id())
      cv_.wait(lock, [&] { return seen_generation_ >= wanted; });
  }
}

void Listener::drain(Entry& entry) {
  for (;;) {
    sockaddr_nl peer{};
    unsigned char* raw = nullptr;
    const int n = nl_recv(entry.sock.get(), &peer, &raw, nullptr);
    std::unique_ptr<unsigned char, void (*)(void*)> buffer(raw, std::free);
    if (n == 0 || n == -NLE_AGAIN) return;  // nothing more queued
    if (n < 0) {
      // An overflowed socket lost messages: report one change so that nothing is missed.
      if (n == -NLE_NOMEM) {
        entry.callback();
        continue;
      }
      entry.broken = true;
      return;
    }
    const WalkResult walk =
        walk_messages(Bytes(raw, static_cast<std::size_t>(n)), [&](Bytes) { entry.callback(); });
    (void)walk;
  }
}

void Listener::run() {
  pthread_setname_np(pthread_self(), "netlink-listen");
  std::vector<pollfd> fds;
  std::vector<std::uint64_t> ids;
  for (;;) {
    fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
    ids.assign(1, 0);
    {
      std::lock_guard lock(mutex_);
      seen_generation_ = generation_;
      cv_.notify_all();
      if (stopping_) return;
      for (auto& [id, entry] : entries_) {
        if (entry.broken) continue;
        fds.push_back(pollfd{nl_socket_get_fd(entry.sock.get()), POLLIN, 0});
        ids.push_back(id);
      }
    }
    if (poll(fds.data(), fds.size(), -1) < 0) continue;  // EINTR
    if (fds[0].revents != 0) {
      std::uint64_t count = 0;
      (void)!read(wake_fd_, &count, sizeof count);
    }
    std::lock_guard lock(mutex_);
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      auto it = entries_.find(ids[i]);
      if (it != entries_.end()) drain(it->second);
    }
  }
}

}  // namespace quillora::netlink
