#pragma once
// The latest network snapshot as managed state, and the command that reads it.

#include <expected>
#include <mutex>
#include <string>

#include "handle/app_handle.hpp"
#include "sensors/network/collector.hpp"

namespace quillora {

inline constexpr const char* kNetworkNotInitialized = "Not initialized";

struct NetworkCache {
  mutable std::mutex mutex;
  NetworkResult result = std::unexpected(std::string(kNetworkNotInitialized));
};

// A copy of the cached result, taken under its lock.
NetworkResult cached_network_result(const NetworkCache& cache);

// The command's value: the cached state's JSON text, or the cached error text.
std::expected<RawJson, std::string> get_network_info(const NetworkCache& cache);

}  // namespace quillora
