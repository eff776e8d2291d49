#pragma once
// Where the sign-in calls go: the backend origin and the HTTP client that carries them.

#include <memory>
#include <string>
#include <string_view>

#include "common/http_client.hpp"

namespace quillora {

// The compiled-in backend origin (scheme and host, no trailing slash).
std::string_view backend_origin();

struct BackendAccess {
  std::string origin;
  std::shared_ptr<HttpClient> client;

  // The compiled-in origin and the process-wide sign-in client (init_http_client).
  static BackendAccess standard();
};

// The process-wide sign-in client, built on first use (concurrent first uses build it once).
std::shared_ptr<HttpClient> init_http_client();

}  // namespace quillora
