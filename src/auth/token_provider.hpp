#pragma once
// The one holder of the sign-in state: access tokens on demand and the AuthState broadcast.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "auth/auth_state.hpp"
#include "auth/token_store.hpp"
#include "runtime/task.hpp"
#include "runtime/watch.hpp"
#include "wire/call_error.hpp"
#include "wire/origin.hpp"

namespace quillora {

// A cached token is handed out until this long before its "exp".
inline constexpr std::chrono::seconds kAccessTokenExpiryMargin{60};
// How long an access token whose "exp" cannot be read is trusted.
inline constexpr std::chrono::seconds kUndecodableTokenLifetime{60};

using SystemTime = std::chrono::system_clock::time_point;
using SystemClockFn = std::function<SystemTime()>;

struct AccessTokenExpiry {
  enum class Kind { Valid, Undecodable, Expired };
  Kind kind = Kind::Undecodable;
  SystemTime valid_until{};  // for Valid
};

// Reads the JWT "exp" claim of an access token.
AccessTokenExpiry access_token_expiry(std::string_view token, SystemTime now);

class TokenProvider : public std::enable_shared_from_this<TokenProvider> {
 public:
  static std::shared_ptr<TokenProvider> create(
      std::string device_id, bool signed_in, BackendAccess backend = BackendAccess::standard(),
      SystemClockFn now = [] { return std::chrono::system_clock::now(); });

  rt::WatchReceiver<AuthState> subscribe() const;
  AuthState auth_state() const;
  // Callers waiting at the same time share one keyring read and one refresh request. A token
  // of a sign-in that has ended meanwhile is dropped (NotAuthenticated).
  rt::Task<std::expected<std::string, CallError>> get_access_token();
  void set_authenticated(bool signed_in);
  // The current generation, to be captured before anything that must not outlive a sign-out.
  std::uint64_t generation() const { return generation_.load(); }

  struct KeyringAnswer {
    bool stored = false;   // a refresh token is stored
    bool changed = false;  // the sign-in state moved to it (and was published)
  };
  // Who asks: the page asking is the user's act after which a read may prompt again.
  enum class KeyringCheck { Background, AskedByUser };
  // Asks the keyring whether a refresh token is stored and adopts the answer: the sign-in state
  // moves to it unless a sign-in or sign-out happened while the keyring answered. A keyring that
  // fails or does not answer changes nothing.
  rt::Task<std::expected<KeyringAnswer, TokenCheckError>> follow_keyring(
      KeyringCheck check = KeyringCheck::Background);

  std::optional<std::string> cached_access_token() const;
  bool store_access_token_if_current(std::string token, SystemTime valid_until,
                                     std::uint64_t generation);

  TokenProvider(std::string device_id, bool signed_in, BackendAccess backend, SystemClockFn now);

 private:
  struct TokenCache {
    std::optional<std::string> access_token;
    SystemTime valid_until{};
  };
  using TokenResult = std::expected<std::string, CallError>;
  // One keyring read and refresh, and the callers waiting for it.
  struct Flight;

  rt::Task<TokenResult> read_and_refresh(std::uint64_t generation);
  static rt::Task<void> fly(std::shared_ptr<TokenProvider> self, std::shared_ptr<Flight> flight);
  void publish(std::uint64_t generation, bool signed_in);
  // Moves the state to `stored` when it differs and the generation is still `seen`.
  bool adopt_store_answer(bool stored, std::uint64_t seen);

  std::string device_id_;
  BackendAccess backend_;
  SystemClockFn now_;
  rt::WatchSender<AuthState> auth_tx_;
  std::atomic<std::uint64_t> generation_{1};
  mutable std::mutex mutex_;
  TokenCache cache_;
  bool signed_in_ = false;
  std::shared_ptr<Flight> flight_;
};

}  // namespace quillora
