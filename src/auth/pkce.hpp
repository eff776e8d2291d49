#pragma once
// PKCE (RFC 7636, S256) pairs and the pending verifier of a sign-in.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillora {

struct PkcePair {
  std::string verifier;   // 43 base64url characters
  std::string challenge;  // base64url of the verifier's SHA-256, 43 characters
};

PkcePair generate_pkce_pair();
std::string pkce_challenge(std::string_view verifier);

// Managed state: the code verifier waiting for its callback, if any.
struct PkceState {
  std::mutex mutex;
  std::optional<std::string> verifier;

  void put(std::string value) {
    std::lock_guard lock(mutex);
    verifier = std::move(value);
  }
  std::optional<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(verifier, std::nullopt);
  }
  bool pending() {
    std::lock_guard lock(mutex);
    return verifier.has_value();
  }
};

}  // namespace quillora
