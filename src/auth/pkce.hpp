#pragma once
// PKCE (RFC 7636, S256) pairs and the pending verifier of a sign-in.

#include <cstdint>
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
  // A verifier taken out for an exchange, with the start it came from.
  struct Taken {
    std::string verifier;
    std::uint64_t start = 0;
  };

  std::mutex mutex;
  std::optional<std::string> verifier;
  std::uint64_t starts = 0;  // counts put()

  void put(std::string value) {
    std::lock_guard lock(mutex);
    verifier = std::move(value);
    ++starts;
  }
  std::optional<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(verifier, std::nullopt);
  }
  std::optional<Taken> take_pending() {
    std::lock_guard lock(mutex);
    if (!verifier) return std::nullopt;
    return Taken{*std::exchange(verifier, std::nullopt), starts};
  }
  // Pending again after a failed exchange, unless a later start has put its own verifier.
  void give_back(Taken taken) {
    std::lock_guard lock(mutex);
    if (!verifier && starts == taken.start) verifier = std::move(taken.verifier);
  }
  bool pending() {
    std::lock_guard lock(mutex);
    return verifier.has_value();
  }
};

}  // namespace quillora
