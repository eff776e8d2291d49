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

// Managed state: the code verifier waiting for its callback, if any. It stays pending while
// exchanges run: a stray callback's code must not cancel the sign-in the user is completing.
struct PkceState {
  // The verifier pending when a callback arrived, with the start it came from.
  struct Pending {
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
  std::optional<Pending> pending_now() {
    std::lock_guard lock(mutex);
    if (!verifier) return std::nullopt;
    return Pending{*verifier, starts};
  }
  // A successful exchange used `used` up; a later start's verifier stays pending.
  void used_up(const Pending& used) {
    std::lock_guard lock(mutex);
    if (starts == used.start) verifier.reset();
  }
  bool pending() {
    std::lock_guard lock(mutex);
    return verifier.has_value();
  }
};

}  // namespace quillora
