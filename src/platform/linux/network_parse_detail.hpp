#pragma once
// Shared pieces of the netlink parsers: an aligned copy of a message and attribute policies.

#include <netlink/attr.h>
#include <netlink/msg.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/linux/network_parse.hpp"

namespace quillora::netlink::detail {

// A copy of one message on a 4-byte boundary, so that headers and attributes can be read in
// place whatever the alignment of the caller's bytes.
class AlignedMessage {
 public:
  explicit AlignedMessage(Bytes bytes) : storage_(bytes.size() / 4 + 1), size_(bytes.size()) {
    if (size_ > 0) std::memcpy(storage_.data(), bytes.data(), size_);
  }
  // The header, when the stated length fits the bytes and holds a fixed part of `fixed` bytes.
  nlmsghdr* header(std::size_t fixed) {
    if (size_ < sizeof(nlmsghdr)) return nullptr;
    auto* h = reinterpret_cast<nlmsghdr*>(storage_.data());
    if (h->nlmsg_len > size_ || h->nlmsg_len < NLMSG_LENGTH(fixed)) return nullptr;
    return h;
  }

 private:
  std::vector<std::uint32_t> storage_;
  std::size_t size_;
};

template <class T>
T fixed_part(nlmsghdr* h) {
  T value;
  std::memcpy(&value, nlmsg_data(h), sizeof value);
  return value;
}

template <std::size_t N>
using Policy = std::array<nla_policy, N>;

template <std::size_t N>
constexpr void rule(Policy<N>& p, int attr, std::uint16_t type, std::uint16_t minlen = 0,
                    std::uint16_t maxlen = 0) {
  p[static_cast<std::size_t>(attr)] = nla_policy{type, minlen, maxlen};
}

inline std::uint32_t u32(const nlattr* a) { return nla_get_u32(const_cast<nlattr*>(a)); }

inline Bytes payload(const nlattr* a) {
  return Bytes(static_cast<const std::uint8_t*>(nla_data(a)), static_cast<std::size_t>(nla_len(a)));
}

inline std::string text(const nlattr* a) {
  // NLA_STRING guarantees a NUL inside the payload.
  return std::string(static_cast<const char*>(nla_data(a)));
}

inline std::optional<IpAddress> address_of(Bytes bytes, AddressFamily family) {
  IpAddress address;
  address.family = family;
  if (bytes.size() != address.size()) return std::nullopt;
  std::copy(bytes.begin(), bytes.end(), address.bytes.begin());
  return address;
}

inline std::optional<AddressFamily> family_of(int af) {
  if (af == AF_INET) return AddressFamily::V4;
  if (af == AF_INET6) return AddressFamily::V6;
  return std::nullopt;
}

inline int af_of(AddressFamily family) { return family == AddressFamily::V4 ? AF_INET : AF_INET6; }

}  // namespace quillora::netlink::detail
