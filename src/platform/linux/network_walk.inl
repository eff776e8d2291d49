// Template body of walk_messages; included by network_parse.hpp.
#pragma once

#include <linux/netlink.h>

#include <cerrno>
#include <cstring>

namespace quillora::netlink {

template <class F>
WalkResult walk_messages(Bytes datagram, F&& on_message, std::optional<ReplyTo> reply_to) {
  WalkResult result;
  std::size_t offset = 0;
  while (datagram.size() - offset >= sizeof(nlmsghdr)) {
    nlmsghdr header;
    std::memcpy(&header, datagram.data() + offset, sizeof header);
    const std::size_t length = header.nlmsg_len;
    if (length < sizeof(nlmsghdr) || length > datagram.size() - offset) break;
    const Bytes message = datagram.subspan(offset, length);
    const std::size_t step = NLMSG_ALIGN(length);
    if (reply_to &&
        (header.nlmsg_seq != reply_to->sequence || header.nlmsg_pid != reply_to->port)) {
      ++result.foreign;
      if (step > datagram.size() - offset) break;
      offset += step;
      continue;
    }
    if (header.nlmsg_flags & NLM_F_DUMP_INTR) result.interrupted = true;
    if (header.nlmsg_type == NLMSG_DONE) {
      // A dump that failed part-way ends with NLMSG_DONE carrying the negative errno.
      if (length >= sizeof(nlmsghdr) + sizeof(int)) {
        int error = 0;
        std::memcpy(&error, message.data() + sizeof(nlmsghdr), sizeof error);
        if (error < 0) result.error = error;
      }
      result.done = true;
      break;
    }
    if (header.nlmsg_type == NLMSG_ERROR) {
      if (length >= sizeof(nlmsghdr) + sizeof(int)) {
        int error = 0;
        std::memcpy(&error, message.data() + sizeof(nlmsghdr), sizeof error);
        result.error = error;
      } else {
        result.error = -EBADMSG;
      }
      if (result.error != 0) break;
    } else if (header.nlmsg_type >= NLMSG_MIN_TYPE) {
      ++result.messages;
      on_message(message);
    }
    if (step > datagram.size() - offset) break;
    offset += step;
  }
  return result;
}

}  // namespace quillora::netlink
