#include "platform/linux/network_socket.hpp"

#include <fmt/format.h>
#include <linux/netlink.h>
#include <netlink/errno.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quillora::netlink {

void SocketDeleter::operator()(nl_sock* sock) const { nl_socket_free(sock); }

std::expected<Socket, int> open_socket(int protocol) {
  Socket sock(nl_socket_alloc());
  if (!sock) return std::unexpected(ENOMEM);
  if (nl_connect(sock.get(), protocol) < 0) return std::unexpected(errno != 0 ? errno : EIO);
  return sock;
}

namespace {

class KernelChannel : public Channel {
 public:
  explicit KernelChannel(Socket sock) : sock_(std::move(sock)) {}

  std::expected<void, int> send(Bytes request) override {
    const int rc =
        nl_sendto(sock_.get(), const_cast<std::uint8_t*>(request.data()), request.size());
    if (rc < 0) return std::unexpected(errno != 0 ? errno : EIO);
    return {};
  }

  std::expected<std::vector<std::uint8_t>, int> receive() override {
    sockaddr_nl peer{};
    unsigned char* raw = nullptr;
    const int n = nl_recv(sock_.get(), &peer, &raw, nullptr);
    std::unique_ptr<unsigned char, void (*)(void*)> buffer(raw, std::free);
    if (n < 0) return std::unexpected(n == -NLE_NOMEM ? ENOBUFS : EIO);
    if (n == 0) return std::unexpected(EPIPE);
    return std::vector<std::uint8_t>(raw, raw + n);
  }

  std::uint32_t port() const override { return nl_socket_get_local_port(sock_.get()); }

 private:
  Socket sock_;
};

// A table that keeps changing marks every dump inconsistent. Reading it again a few times
// usually gives a clean one; failing the read instead would drop the whole table.
constexpr int kDumpAttempts = 3;

enum class ReplyEnd { Complete, Interrupted };

// Messages are gathered first so that a failed or inconsistent reply hands nothing on.
std::expected<ReplyEnd, std::string> read_reply(Channel& channel, bool dump, ReplyTo reply_to,
                                                std::vector<std::vector<std::uint8_t>>& out,
                                                bool& refused) {
  bool interrupted = false;
  for (;;) {
    auto datagram = channel.receive();
    if (!datagram)
      return std::unexpected(
          fmt::format("netlink receive failed: {}", std::strerror(datagram.error())));
    const WalkResult walk = walk_messages(
        Bytes(datagram->data(), datagram->size()),
        [&](Bytes m) { out.emplace_back(m.begin(), m.end()); }, reply_to);
    interrupted = interrupted || walk.interrupted;
    refused = walk.error != 0;
    if (walk.error != 0)
      return std::unexpected(
          fmt::format("netlink request refused: {}", std::strerror(-walk.error)));
    if (walk.done || (!dump && walk.messages > 0))
      return interrupted ? ReplyEnd::Interrupted : ReplyEnd::Complete;
  }
}

}  // namespace

std::expected<std::unique_ptr<Channel>, int> open_kernel_channel(int protocol) {
  auto sock = open_socket(protocol);
  if (!sock) return std::unexpected(sock.error());
  return std::make_unique<KernelChannel>(std::move(*sock));
}

std::expected<void, std::string> exchange(Channel& channel, Bytes request,
                                          const MessageHandler& handler, ExchangeNotes* notes) {
  ExchangeNotes local;
  ExchangeNotes& out = notes ? *notes : local;
  out = {};
  nlmsghdr header{};
  if (request.size() < sizeof header)
    return std::unexpected(std::string("netlink request too short"));
  std::memcpy(&header, request.data(), sizeof header);
  const bool dump = (header.nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP;
  const ReplyTo reply_to{header.nlmsg_seq, channel.port()};
  for (int attempt = 1;; ++attempt) {
    if (auto sent = channel.send(request); !sent)
      return std::unexpected(fmt::format("netlink send failed: {}", std::strerror(sent.error())));
    std::vector<std::vector<std::uint8_t>> messages;
    auto end = read_reply(channel, dump, reply_to, messages, out.refused);
    if (!end) return std::unexpected(end.error());
    if (*end == ReplyEnd::Interrupted && attempt < kDumpAttempts) continue;
    // As iproute2 does: the last reply of a table that kept changing is kept, marked.
    out.inconsistent = *end == ReplyEnd::Interrupted;
    out.attempts = attempt;
    for (const auto& m : messages) handler(Bytes(m.data(), m.size()));
    return {};
  }
}

std::vector<std::uint8_t> request_message(std::uint16_t type, std::uint16_t flags,
                                          std::uint32_t sequence, Bytes fixed, Bytes attributes) {
  const std::size_t body = NLMSG_ALIGN(fixed.size()) + attributes.size();
  std::vector<std::uint8_t> out(NLMSG_HDRLEN + body, 0);
  const nlmsghdr header{static_cast<std::uint32_t>(out.size()), type,
                        static_cast<std::uint16_t>(flags | NLM_F_REQUEST), sequence, 0};
  const auto* head = reinterpret_cast<const std::uint8_t*>(&header);
  std::copy(head, head + sizeof header, out.begin());
  std::copy(fixed.begin(), fixed.end(), out.begin() + NLMSG_HDRLEN);
  std::copy(attributes.begin(), attributes.end(),
            out.begin() + static_cast<std::ptrdiff_t>(NLMSG_HDRLEN + NLMSG_ALIGN(fixed.size())));
  return out;
}

void append_attribute(std::vector<std::uint8_t>& attributes, std::uint16_t type, Bytes payload) {
  const nlattr header{static_cast<std::uint16_t>(NLA_HDRLEN + payload.size()), type};
  const std::size_t at = attributes.size();
  attributes.resize(at + NLA_ALIGN(NLA_HDRLEN + payload.size()), 0);
  std::memcpy(attributes.data() + at, &header, sizeof header);
  if (!payload.empty())
    std::memcpy(attributes.data() + at + NLA_HDRLEN, payload.data(), payload.size());
}

}  // namespace quillora::netlink
