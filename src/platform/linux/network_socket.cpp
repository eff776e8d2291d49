#include "platform/linux/network_socket.hpp"

#include <fmt/format.h>
#include <linux/netlink.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace quillora::netlink {

void SocketDeleter::operator()(nl_sock* sock) const { nl_socket_free(sock); }
void MessageDeleter::operator()(nl_msg* msg) const { nlmsg_free(msg); }

std::expected<Socket, int> open_socket(int protocol) {
  Socket sock(nl_socket_alloc());
  if (!sock) return std::unexpected(ENOMEM);
  if (nl_connect(sock.get(), protocol) < 0) return std::unexpected(errno != 0 ? errno : EIO);
  return sock;
}

namespace {

constexpr int kDumpAttempts = 3;

enum class DumpEnd { Complete, Interrupted };

struct BufferDeleter {
  void operator()(unsigned char* p) const { std::free(p); }
};

// Reads replies until NLMSG_DONE. Messages are gathered first so that an inconsistent dump
// hands nothing on and can be read again.
std::expected<DumpEnd, std::string> read_dump(nl_sock* sock,
                                              std::vector<std::vector<std::uint8_t>>& out) {
  bool interrupted = false;
  for (;;) {
    sockaddr_nl peer{};
    unsigned char* raw = nullptr;
    const int n = nl_recv(sock, &peer, &raw, nullptr);
    std::unique_ptr<unsigned char, BufferDeleter> buffer(raw);
    if (n < 0) return std::unexpected(fmt::format("netlink receive failed: {}", nl_geterror(n)));
    if (n == 0) return std::unexpected(std::string("netlink socket closed during a dump"));
    const WalkResult walk = walk_messages(Bytes(raw, static_cast<std::size_t>(n)),
                                          [&](Bytes m) { out.emplace_back(m.begin(), m.end()); });
    interrupted = interrupted || walk.interrupted;
    if (walk.error != 0)
      return std::unexpected(fmt::format("netlink dump refused: {}", nl_geterror(-walk.error)));
    if (walk.done) return interrupted ? DumpEnd::Interrupted : DumpEnd::Complete;
  }
}

std::expected<void, std::string> dump_with_retries(const std::function<int()>& send, nl_sock* sock,
                                                   const MessageHandler& handler) {
  for (int attempt = 0; attempt < kDumpAttempts; ++attempt) {
    const int sent = send();
    if (sent < 0) return std::unexpected(fmt::format("netlink send failed: {}", nl_geterror(sent)));
    std::vector<std::vector<std::uint8_t>> messages;
    auto end = read_dump(sock, messages);
    if (!end) return std::unexpected(end.error());
    if (*end == DumpEnd::Interrupted && attempt + 1 < kDumpAttempts) continue;
    for (const auto& m : messages) handler(Bytes(m.data(), m.size()));
    return {};
  }
  return {};
}

}  // namespace

std::expected<void, std::string> rtnetlink_dump(int type, const void* request,
                                                std::size_t request_size,
                                                const MessageHandler& handler) {
  auto sock = open_socket(NETLINK_ROUTE);
  if (!sock)
    return std::unexpected(fmt::format("cannot open rtnetlink socket: errno {}", sock.error()));
  return dump_with_retries(
      [&] {
        return nl_send_simple(sock->get(), type, NLM_F_DUMP, const_cast<void*>(request),
                              request_size);
      },
      sock->get(), handler);
}

std::expected<void, std::string> send_and_dump(nl_sock* sock, nl_msg* request,
                                               const MessageHandler& handler) {
  return dump_with_retries([&] { return nl_send_auto(sock, request); }, sock, handler);
}

}  // namespace quillora::netlink
