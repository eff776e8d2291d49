#pragma once
// The sign-in state as the token provider broadcasts it: what its followers need to name.

#include <cstdint>

namespace quillora {

struct AuthState {
  std::uint64_t generation = 0;
  bool signed_in = false;
  bool operator==(const AuthState&) const = default;
};

}  // namespace quillora
