#pragma once
// Builds netlink messages byte by byte in the kernel's layout, for parser tests and the corpus.

#include <linux/genetlink.h>
#include <linux/netlink.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quillora::testing {

using ByteVec = std::vector<std::uint8_t>;

template <class T>
ByteVec bytes_of(const T& value) {
  ByteVec out(sizeof value);
  std::memcpy(out.data(), &value, sizeof value);
  return out;
}

inline ByteVec bytes_of_text(const std::string& s) { return ByteVec(s.begin(), s.end()); }

// A list of attributes, each padded to four bytes.
class Attrs {
 public:
  Attrs& add(std::uint16_t type, const ByteVec& payload) {
    nlattr header{static_cast<std::uint16_t>(NLA_HDRLEN + payload.size()), type};
    const ByteVec h = bytes_of(header);
    data_.insert(data_.end(), h.begin(), h.end());
    data_.insert(data_.end(), payload.begin(), payload.end());
    data_.resize(NLA_ALIGN(data_.size()), 0);
    return *this;
  }
  Attrs& u8(std::uint16_t type, std::uint8_t v) { return add(type, bytes_of(v)); }
  Attrs& u16(std::uint16_t type, std::uint16_t v) { return add(type, bytes_of(v)); }
  Attrs& u32(std::uint16_t type, std::uint32_t v) { return add(type, bytes_of(v)); }
  Attrs& str(std::uint16_t type, const std::string& s) {
    ByteVec b = bytes_of_text(s);
    b.push_back(0);
    return add(type, b);
  }
  Attrs& nest(std::uint16_t type, const Attrs& inner) {
    return add(static_cast<std::uint16_t>(type | NLA_F_NESTED), inner.data_);
  }
  const ByteVec& bytes() const { return data_; }

 private:
  ByteVec data_;
};

// One message: header, fixed part, attributes.
inline ByteVec message(std::uint16_t type, const ByteVec& fixed, const Attrs& attrs,
                       std::uint16_t flags = NLM_F_MULTI) {
  ByteVec body = fixed;
  body.resize(NLMSG_ALIGN(body.size()), 0);
  body.insert(body.end(), attrs.bytes().begin(), attrs.bytes().end());
  nlmsghdr header{static_cast<std::uint32_t>(NLMSG_HDRLEN + body.size()), type, flags, 1, 0};
  ByteVec out(NLMSG_HDRLEN + body.size(), 0);
  const ByteVec head = bytes_of(header);
  std::copy(head.begin(), head.end(), out.begin());
  std::copy(body.begin(), body.end(), out.begin() + NLMSG_HDRLEN);
  return out;
}

// A generic-netlink message of the nl80211 family (its id is whatever the kernel gave).
inline ByteVec genl_message(std::uint8_t command, const Attrs& attrs) {
  genlmsghdr g{command, 1, 0};
  return message(0x1c, bytes_of(g), attrs);
}

// `datagram` with every message addressed as a reply to request `sequence` on socket `port`.
inline ByteVec addressed(ByteVec datagram, std::uint32_t sequence, std::uint32_t port) {
  std::size_t offset = 0;
  while (datagram.size() - offset >= sizeof(nlmsghdr)) {
    nlmsghdr header;
    std::memcpy(&header, datagram.data() + offset, sizeof header);
    if (header.nlmsg_len < sizeof header) break;
    header.nlmsg_seq = sequence;
    header.nlmsg_pid = port;
    std::memcpy(datagram.data() + offset, &header, sizeof header);
    offset += NLMSG_ALIGN(header.nlmsg_len);
  }
  return datagram;
}

inline ByteVec done_message() {
  int zero = 0;
  return message(NLMSG_DONE, bytes_of(zero), Attrs{});
}

}  // namespace quillora::testing
