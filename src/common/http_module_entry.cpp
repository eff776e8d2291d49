// The HTTP module's one export: the transfer engine on libcurl, and OpenSSL's SHA-256 and random
// bytes, which come with the TLS stack that libcurl loads anyway.
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "common/http_engine.hpp"
#include "common/http_module.hpp"

namespace quillora {
namespace {

class EngineTransport : public HttpTransport {
 public:
  explicit EngineTransport(const HttpClientOptions& options) : engine_(options) {}
  std::uint64_t start(HttpRequest request, Completion done) override {
    return engine_.start(std::move(request), std::move(done));
  }
  void cancel(std::uint64_t id) override { engine_.cancel(id); }

 private:
  HttpEngine engine_;
};

std::unique_ptr<HttpTransport> make_transport(const HttpClientOptions& options) {
  return std::make_unique<EngineTransport>(options);
}

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  Sha256Digest digest{};
  SHA256(data.data(), data.size(), digest.data());
  return digest;
}

bool random_bytes(std::span<std::uint8_t> out) {
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

void unloading() { curl_global_release(); }

}  // namespace

extern "C" __attribute__((visibility("default"))) const HttpModule quillora_http_module{
    QL_PROGRAM_VERSION, &make_transport, &sha256, &random_bytes, &unloading};

}  // namespace quillora
