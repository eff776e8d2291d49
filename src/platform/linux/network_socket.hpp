#pragma once
// Netlink sockets through libnl, and the request-and-dump exchange over them.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/linux/network_parse.hpp"

struct nl_sock;
struct nl_msg;

namespace quillora::netlink {

struct SocketDeleter {
  void operator()(nl_sock* sock) const;
};
using Socket = std::unique_ptr<nl_sock, SocketDeleter>;

struct MessageDeleter {
  void operator()(nl_msg* msg) const;
};
using Message = std::unique_ptr<nl_msg, MessageDeleter>;

// A connected socket of `protocol` (NETLINK_ROUTE, NETLINK_GENERIC); the error is an errno.
std::expected<Socket, int> open_socket(int protocol);

using MessageHandler = std::function<void(Bytes message)>;

// Sends an rtnetlink dump request with the fixed header `request` and hands every reply
// message to `handler`. An inconsistent dump is read again, a few times at most.
std::expected<void, std::string> rtnetlink_dump(int type, const void* request,
                                                std::size_t request_size,
                                                const MessageHandler& handler);

// The same for a prepared generic-netlink request on `sock`.
std::expected<void, std::string> send_and_dump(nl_sock* sock, nl_msg* request,
                                               const MessageHandler& handler);

}  // namespace quillora::netlink
