/*
 * Answers the network info command by rendering the cached result through
 * network_state_response_body.
 */
#include "sensors/network/network_cache.hpp"

namespace quillora {

std::expected<RawJson, std::string> get_network_info(const NetworkCache& cache) {
  return cached_info(cache, network_state_response_body);
}

}  // namespace quillora
