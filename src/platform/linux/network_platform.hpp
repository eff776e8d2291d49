#pragma once
// The Linux network platform with its boundaries handed in: the netlink channel of the table
// reads, the sysfs folder of the network devices and the listener's reopen delays.

#include <functional>
#include <memory>
#include <string>

#include "platform/linux/network_listener.hpp"
#include "platform/linux/network_socket.hpp"
#include "platform/network.hpp"

namespace quillora {

struct LinuxNetworkOptions {
  netlink::ChannelOpener open_channel = netlink::open_kernel_channel;
  std::string sysfs_net = "/sys/class/net";
  netlink::ReopenBackoff reopen;
  // Sees the descriptor of every multicast socket that a subscription opens.
  std::function<void(int fd)> on_subscription_socket;
};

std::shared_ptr<NetworkPlatform> make_linux_network_platform(LinuxNetworkOptions options);

}  // namespace quillora
