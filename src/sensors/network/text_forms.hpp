#pragma once
// The text forms of addresses in the network snapshot.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/utf8.hpp"
#include "platform/network.hpp"

namespace quillora {

// Six lowercase hexadecimal pairs joined by ":".
std::string mac_text(const std::array<std::uint8_t, 6>& mac);
// Dotted decimal, or RFC 5952 for IPv6 (IPv4-mapped as ::ffff:a.b.c.d), no zone.
std::string address_text(const IpAddress& address);
// The network of `address` under the prefix (capped at 32), as "a.b.c.d/n".
std::string subnet_text(const std::array<std::uint8_t, 4>& address, unsigned prefix_length);

// Every byte sequence that is not UTF-8 becomes U+FFFD.
std::string repair_utf8(std::string_view bytes);

}  // namespace quillora
