#include "auth/pkce.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include "common/base64url.hpp"
#include "common/fatal.hpp"
#include "common/http_module.hpp"

namespace quillora {

namespace {
constexpr std::size_t kVerifierBytes = 32;

// OpenSSL comes with the HTTP module, which the sign-in's requests load anyway. The lease keeps
// it loaded for the call.
HttpModuleHost::Lease crypto() {
  auto lease = HttpModuleHost::program().lease();
  if (!lease) fatal("the random generator and digest are unavailable: " + lease.error());
  return std::move(*lease);
}
}  // namespace

std::string pkce_challenge(std::string_view verifier) {
  const Sha256Digest digest =
      crypto()->sha256({reinterpret_cast<const std::uint8_t*>(verifier.data()), verifier.size()});
  return base64url_encode(digest);
}

PkcePair generate_pkce_pair() {
  std::array<std::uint8_t, kVerifierBytes> bytes{};
  if (!crypto()->random_bytes(bytes)) fatal("the random generator failed");
  PkcePair pair;
  pair.verifier = base64url_encode(bytes);
  pair.challenge = pkce_challenge(pair.verifier);
  return pair;
}

}  // namespace quillora
