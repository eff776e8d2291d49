#include "sensors/network/network_cache.hpp"

namespace quillora {

NetworkResult cached_network_result(const NetworkCache& cache) {
  std::lock_guard lock(cache.mutex);
  return cache.result;
}

std::expected<RawJson, std::string> get_network_info(const NetworkCache& cache) {
  NetworkResult result = cached_network_result(cache);
  if (!result) return std::unexpected(std::move(result.error()));
  return RawJson{network_state_response_body(*result)};
}

}  // namespace quillora
