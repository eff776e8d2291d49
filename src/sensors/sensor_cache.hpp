#pragma once
// A sensor's latest result (its value or the error text) as managed state. Only the sensor's
// refresh writes it; the commands and the activity pipeline read copies.

#include <expected>
#include <mutex>
#include <string>
#include <utility>

#include "app_shell/app_handle.hpp"

namespace quillora {

inline constexpr const char* kSensorCacheNotInitialized = "Not initialized";

template <class Value>
struct SensorCache {
  using Result = std::expected<Value, std::string>;
  mutable std::mutex mutex;
  Result result = std::unexpected(std::string(kSensorCacheNotInitialized));
};

// A copy of the cached result, taken under its lock.
template <class Value>
typename SensorCache<Value>::Result cached_result(const SensorCache<Value>& cache) {
  std::lock_guard lock(cache.mutex);
  return cache.result;
}

// A command's answer: the cached value as the JSON text `to_json` writes, or the cached error.
template <class Value, class ToJson>
std::expected<RawJson, std::string> cached_info(const SensorCache<Value>& cache, ToJson&& to_json) {
  auto result = cached_result(cache);
  if (!result) return std::unexpected(std::move(result.error()));
  return RawJson{to_json(*result)};
}

}  // namespace quillora
