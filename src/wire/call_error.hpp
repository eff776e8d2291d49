#pragma once
// The outcome class of a backend call that needs an access token.

#include <string>
#include <utility>

namespace quillora {

struct CallError {
  // NotAuthenticated: no refresh token, or the sign-in changed during a refresh (no text).
  // Transient: no connection or a time-out; a later attempt may succeed.
  // Permanent: every other failure, every status outside 200-299 included.
  enum class Kind { NotAuthenticated, Transient, Permanent };
  Kind kind = Kind::Permanent;
  std::string text;

  static CallError not_authenticated() { return {Kind::NotAuthenticated, {}}; }
  static CallError transient(std::string text) { return {Kind::Transient, std::move(text)}; }
  static CallError permanent(std::string text) { return {Kind::Permanent, std::move(text)}; }

  bool operator==(const CallError&) const = default;
};

}  // namespace quillora
