#pragma once
// The real platform with counts of refreshes (reads of the IPv4 route table, which every
// collection makes first) and of change notifications delivered.

#include <atomic>
#include <memory>

#include "platform/network.hpp"

namespace quillora::testing {

class CountingPlatform : public NetworkPlatform {
 public:
  explicit CountingPlatform(std::shared_ptr<NetworkPlatform> real) : real_(std::move(real)) {}

  int collections() const { return collections_.load(); }
  int notifications() const { return notifications_->load(); }

  std::expected<std::vector<RouteRow>, std::string> routes(AddressFamily f) override {
    if (f == AddressFamily::V4) ++collections_;
    return real_->routes(f);
  }
  std::expected<std::vector<LinkRow>, std::string> links() override { return real_->links(); }
  std::expected<std::vector<Ipv4AddressRow>, std::string> ipv4_addresses() override {
    return real_->ipv4_addresses();
  }
  std::expected<std::vector<NeighborRow>, std::string> neighbors(AddressFamily f) override {
    return real_->neighbors(f);
  }
  std::expected<std::vector<WifiRow>, std::string> wifi_connections() override {
    return real_->wifi_connections();
  }
  std::expected<std::unique_ptr<NetworkSubscription>, int> subscribe(
      NetworkChangeKind kind, AddressFamily family, NetworkChangeCallback callback) override {
    return real_->subscribe(kind, family, [count = notifications_, cb = std::move(callback)] {
      ++*count;
      cb();
    });
  }
  std::expected<std::unique_ptr<WifiEventClient>, int> open_wifi_client() override {
    return real_->open_wifi_client();
  }

 private:
  std::shared_ptr<NetworkPlatform> real_;
  std::atomic<int> collections_{0};
  std::shared_ptr<std::atomic<int>> notifications_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace quillora::testing
