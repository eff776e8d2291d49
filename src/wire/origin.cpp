#include "wire/origin.hpp"

#ifndef QL_BACKEND_ORIGIN
#error "QL_BACKEND_ORIGIN must name the backend origin"
#endif

namespace quillora {

std::string_view backend_origin() { return QL_BACKEND_ORIGIN; }

std::shared_ptr<HttpClient> init_http_client() {
  // A function-local static: concurrent first callers wait for the one that builds it.
  static const std::shared_ptr<HttpClient> client = HttpClient::create();
  return client;
}

BackendAccess BackendAccess::standard() {
  return BackendAccess{std::string(backend_origin()), init_http_client()};
}

}  // namespace quillora
