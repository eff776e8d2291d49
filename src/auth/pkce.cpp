#include "auth/pkce.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>

#include "common/base64url.hpp"
#include "common/fatal.hpp"

namespace quillora {

namespace {
constexpr std::size_t kVerifierBytes = 32;
}

std::string pkce_challenge(std::string_view verifier) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return base64url_encode(digest);
}

PkcePair generate_pkce_pair() {
  std::array<std::uint8_t, kVerifierBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    fatal("the random generator failed");
  PkcePair pair;
  pair.verifier = base64url_encode(bytes);
  pair.challenge = pkce_challenge(pair.verifier);
  return pair;
}

}  // namespace quillora
