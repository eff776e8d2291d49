#pragma once
// libcurl with its TLS, crypto and protocol libraries is a module of its own, loaded with the
// first request (or the first sign-in, which needs OpenSSL's digest and random bytes): a start
// maps none of those 25 libraries, and a tray that has sent nothing yet never does. It is
// unloaded again when nothing has used it for a while, since a signed-in tray sends a request
// every few minutes at most. The file is opened when the first client is built, and loaded
// (again) through that descriptor, so a package upgrade that replaces it on disk leaves the
// running program its own module.

#include <array>
#include <chrono>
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
  // Called before the module is unloaded, with no transport alive: libcurl's global state goes.
  void (*unloading)();
};

inline constexpr const char* kHttpModuleSymbol = "quillora_http_module";

// How long the module stays loaded after its last use: longer than the 60 s between an
// upload's retries, so a backend that fails does not map and unmap 25 libraries every minute,
// and short beside the 900 s between a signed-in tray's heartbeats.
inline constexpr std::chrono::milliseconds kHttpModuleIdleSpell{90'000};

// The loaded HTTP module and the leases on it: while a lease lives the module stays loaded; when
// the last one ends, the module is unloaded after the idle spell, unless a new lease comes first.
// Unloading happens on a thread of the host's own, never on the thread that lets a lease go.
class HttpModuleHost {
 public:
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    ~Lease();
    const HttpModule& operator*() const { return *module_; }
    const HttpModule* operator->() const { return module_; }

   private:
    friend class HttpModuleHost;
    Lease(HttpModuleHost* host, const HttpModule* module) : host_(host), module_(module) {}
    void release();
    HttpModuleHost* host_;
    const HttpModule* module_;
  };

  explicit HttpModuleHost(std::chrono::milliseconds idle_spell = kHttpModuleIdleSpell);
  ~HttpModuleHost();  // unloads the module; no lease may outlive the host
  HttpModuleHost(const HttpModuleHost&) = delete;
  HttpModuleHost& operator=(const HttpModuleHost&) = delete;

  // The program's host, never destroyed.
  static HttpModuleHost& program();

  // Finds and opens the module file, once; the error names where it looked.
  std::expected<void, std::string> open();
  // A lease on the module, loading it when it is not loaded; an error when it cannot be loaded,
  // and the next call tries again with the file on disk.
  std::expected<Lease, std::string> lease();
  // Whether the module is loaded now.
  bool loaded() const;

 private:
  struct State;
  void release();
  std::unique_ptr<State> state_;
};

}  // namespace quillora
