#pragma once
// libcurl with its TLS, crypto and protocol libraries is a module of its own, loaded with the
// first request (or the first sign-in, which needs OpenSSL's digest and random bytes): a start
// maps none of those 25 libraries, and a tray that has sent nothing yet never does. The file is
// opened when the first client is built and loaded through that descriptor later, so a package
// upgrade that replaces it on disk leaves the running program its own module.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "common/http_client.hpp"

namespace quillora {

// One connection pool and its transfer thread (libcurl's multi interface).
class HttpTransport {
 public:
  using Completion = std::function<void(HttpResult)>;
  virtual ~HttpTransport() = default;  // gives up every transfer still running
  // Starts the request; `done` runs once on the transfer thread unless it is cancelled first.
  virtual std::uint64_t start(HttpRequest request, Completion done) = 0;
  virtual void cancel(std::uint64_t id) = 0;  // its completion will not run; any thread
};

using Sha256Digest = std::array<std::uint8_t, 32>;

// What the module exports, under kHttpModuleSymbol.
struct HttpModule {
  const char* version;  // the program's version: a module of another build is refused
  std::unique_ptr<HttpTransport> (*make_transport)(const HttpClientOptions& options);
  Sha256Digest (*sha256)(std::span<const std::uint8_t> data);
  bool (*random_bytes)(std::span<std::uint8_t> out);  // false when the generator failed
};

inline constexpr const char* kHttpModuleSymbol = "quillora_http_module";

// Finds and opens the module file, once; the error names where it looked.
std::expected<void, std::string> open_http_module();
// The loaded module, loading it on the first call; an error when it cannot be loaded, and the
// next call tries again with the file on disk.
std::expected<const HttpModule*, std::string> http_module();

}  // namespace quillora
