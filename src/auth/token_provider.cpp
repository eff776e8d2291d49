/*
 * Keeps the sign-in state behind a generation counter that starts at 1 and moves on every accepted
 * change. set_authenticated, and a keyring answer that differs from the current state, both clear
 * the cached access token, bump the generation, drop the current flight and publish the new
 * AuthState on the watch channel. get_access_token serves the cache while it is valid, otherwise
 * joins or starts a Flight tied to the generation it captured; fly runs one read_and_refresh and
 * hands its result to every waiting caller. A result whose generation has moved on is returned as
 * not authenticated and never cached.
 */
#include "auth/token_provider.hpp"

#include <limits>
#include <vector>

#include "auth/signin_api.hpp"
#include "auth/token_store.hpp"
#include "common/base64url.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "wire/response_readers.hpp"

namespace quillora {

// The generation a flight reads for, and one sender per waiting caller; fly moves the senders out
// once, under the mutex.
struct TokenProvider::Flight {
  std::uint64_t generation = 0;
  std::vector<rt::UnboundedSender<TokenResult>> waiting;
};

// Takes the segment between the first and second '.', strips trailing '=' padding, decodes it as
// base64url and reads "exp" as epoch seconds. With exp at now + 3600 s, valid_until is exp − 60 s
// and Valid; an exp within 60 s of now, or past, is Expired.
AccessTokenExpiry access_token_expiry(std::string_view token, SystemTime now) {
  using Kind = AccessTokenExpiry::Kind;
  const auto first = token.find('.');
  if (first == std::string_view::npos) return {Kind::Undecodable, {}};
  std::string_view payload = token.substr(first + 1);
  // Without a second '.', find yields npos and the whole remainder is kept.
  payload = payload.substr(0, payload.find('.'));
  while (payload.ends_with('=')) payload.remove_suffix(1);
  const auto bytes = base64url_decode(payload);
  if (!bytes) return {Kind::Undecodable, {}};
  const auto exp =
      read_exp_claim(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!exp) return {Kind::Undecodable, {}};
  if (*exp < 0) return {Kind::Expired, {}};
  // Epoch seconds beyond what the clock can hold count as far in the future.
  using std::chrono::seconds;
  // The largest whole-second count the clock can hold; a larger exp would overflow when converted
  // to SystemTime.
  const auto limit = std::chrono::duration_cast<seconds>(SystemTime::duration::max()).count();
  if (*exp > limit) return {Kind::Valid, SystemTime::max()};
  const SystemTime candidate = SystemTime(seconds(*exp)) - kAccessTokenExpiryMargin;
  // Strictly later only: a candidate equal to now counts as Expired.
  if (candidate > now) return {Kind::Valid, candidate};
  return {Kind::Expired, {}};
}

std::shared_ptr<TokenProvider> TokenProvider::create(std::string device_id, bool signed_in,
                                                     BackendAccess backend, SystemClockFn now) {
  return std::make_shared<TokenProvider>(std::move(device_id), signed_in, std::move(backend),
                                         std::move(now));
}

TokenProvider::TokenProvider(std::string device_id, bool signed_in, BackendAccess backend,
                             SystemClockFn now)
    : device_id_(std::move(device_id)),
      backend_(std::move(backend)),
      now_(std::move(now)),
      // The first receiver is dropped at once: nobody listens until the first subscribe.
      auth_tx_(rt::watch_channel(AuthState{1, signed_in}).first),
      signed_in_(signed_in) {}

rt::WatchReceiver<AuthState> TokenProvider::subscribe() const { return auth_tx_.subscribe(); }

AuthState TokenProvider::auth_state() const { return auth_tx_.borrow(); }

std::optional<std::string> TokenProvider::cached_access_token() const {
  std::lock_guard lock(mutex_);
  // Valid only while now is strictly before valid_until; an empty cache, whose time is the epoch,
  // never matches.
  if (cache_.access_token && now_() < cache_.valid_until) return cache_.access_token;
  return std::nullopt;
}

bool TokenProvider::store_access_token_if_current(std::string token, SystemTime valid_until,
                                                  std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  // Comparing under the mutex that guards the increment keeps a token refreshed for an ended
  // sign-in out of the cache.
  if (generation_.load() != generation) return false;
  cache_.access_token = std::move(token);
  cache_.valid_until = valid_until;
  return true;
}

void TokenProvider::set_authenticated(bool signed_in) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    // Runs even when signed_in is unchanged, so each call bumps the generation and publishes.
    cache_ = TokenCache{};
    generation = ++generation_;
    signed_in_ = signed_in;
    // Callers that come now start a read of their own; the old flight's answer is dropped.
    flight_.reset();
  }
  publish(generation, signed_in);
}

void TokenProvider::publish(std::uint64_t generation, bool signed_in) {
  auth_tx_.send(AuthState{generation, signed_in});
}

bool TokenProvider::adopt_store_answer(bool stored, std::uint64_t seen) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    // Returns false, publishing nothing, when a sign-in or sign-out overtook the keyring's answer
    // or the state already equals it.
    if (generation_.load() != seen || signed_in_ == stored) return false;
    cache_ = TokenCache{};
    generation = ++generation_;
    signed_in_ = stored;
    flight_.reset();
  }
  publish(generation, stored);
  return true;
}

rt::Task<std::expected<TokenProvider::KeyringAnswer, TokenCheckError>>
TokenProvider::follow_keyring(KeyringCheck check) {
  // Captured before asking: a sign-in or sign-out while the keyring answers is newer than it.
  const std::uint64_t seen = generation_.load();
  // Only the user's ask lifts a dismissed unlock prompt, and it does so before the keyring is
  // queried.
  if (check == KeyringCheck::AskedByUser) allow_unlock_prompt_again();
  auto stored = co_await refresh_token_stored();
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  // changed is true only when adopt_store_answer moved the state and published it.
  co_return KeyringAnswer{*stored, adopt_store_answer(*stored, seen)};
}

rt::Task<std::expected<std::string, CallError>> TokenProvider::get_access_token() {
  // Captured first: a sign-out while the keyring read waits at a prompt must drop its token.
  const std::uint64_t generation = generation_.load();
  if (auto cached = cached_access_token()) co_return std::move(*cached);

  auto [sender, receiver] = rt::unbounded_channel<TokenResult>();
  std::shared_ptr<Flight> lead;
  {
    std::lock_guard lock(mutex_);
    // Signed out (or a sign-in changed meanwhile): no token, whatever the keyring still holds.
    if (generation_.load() != generation || !signed_in_)
      co_return std::unexpected(CallError::not_authenticated());
    // A new flight starts when there is none or the current one belongs to another generation;
    // only that caller gets a non-null lead and spawns it, while the others just add their sender.
    if (!flight_ || flight_->generation != generation) {
      flight_ = lead = std::make_shared<Flight>(Flight{generation, {}});
    }
    flight_->waiting.push_back(std::move(sender));
  }
  // The flight is a task of its own: a caller that gives up does not end it for the others.
  if (lead) rt::spawn(fly(shared_from_this(), std::move(lead)));
  auto result = co_await receiver.recv();
  // An empty receive means no result was ever sent to this caller, treated as signed out.
  if (!result) co_return std::unexpected(CallError::not_authenticated());
  co_return std::move(*result);
}

rt::Task<void> TokenProvider::fly(std::shared_ptr<TokenProvider> self,
                                  std::shared_ptr<Flight> flight) {
  TokenResult result = co_await self->read_and_refresh(flight->generation);
  std::vector<rt::UnboundedSender<TokenResult>> waiting;
  {
    std::lock_guard lock(self->mutex_);
    waiting = std::move(flight->waiting);
    // Clears the slot only if it still holds this flight, so a flight started after a reset stays
    // in place.
    if (self->flight_ == flight) self->flight_.reset();
  }
  // Sent outside the lock; each waiter receives its own copy of the same result.
  for (auto& sender : waiting) sender.send(result);
}

rt::Task<std::expected<std::string, CallError>> TokenProvider::read_and_refresh(
    std::uint64_t generation) {
  auto refresh_token = co_await read_refresh_token();
  // Checked right after the keyring read, which may have waited at a prompt through a sign-out.
  if (generation_.load() != generation) co_return std::unexpected(CallError::not_authenticated());
  if (!refresh_token) {
    // A keyring left locked keeps the payloads for a later try; the user may still unlock it.
    auto& error = refresh_token.error();
    co_return std::unexpected(error.locked ? CallError::transient(std::move(error.text))
                                           : CallError::permanent(std::move(error.text)));
  }
  // No stored token means signed out, not an error of the store.
  if (!refresh_token->has_value()) co_return std::unexpected(CallError::not_authenticated());

  auto answer = co_await refresh_access_token(backend_, std::move(**refresh_token), device_id_);
  if (!answer) {
    // Only a network failure is transient; a failure status or a bad response is permanent.
    struct Visitor {
      CallError operator()(ApiError::Network& e) const {
        return CallError::transient(std::move(e.text));
      }
      CallError operator()(ApiError::Status& e) const {
        return CallError::permanent(std::move(e.message));
      }
      CallError operator()(ApiError::Parse& e) const {
        return CallError::permanent(std::move(e.text));
      }
    };
    co_return std::unexpected(std::visit(Visitor{}, answer.error().value));
  }

  std::string token = std::move(answer->accessToken);
  const SystemTime now = now_();
  const AccessTokenExpiry expiry = access_token_expiry(token, now);
  SystemTime valid_until{};
  switch (expiry.kind) {
    case AccessTokenExpiry::Kind::Expired:
      co_return std::unexpected(CallError::permanent("Refreshed access token is already expired"));
    case AccessTokenExpiry::Kind::Undecodable:
      // With exp unreadable, the token is trusted for kUndecodableTokenLifetime from now.
      valid_until = now + kUndecodableTokenLifetime;
      break;
    case AccessTokenExpiry::Kind::Valid:
      valid_until = expiry.valid_until;
      break;
  }
  if (!store_access_token_if_current(token, valid_until, generation))
    co_return std::unexpected(CallError::not_authenticated());
  co_return token;
}

}  // namespace quillora
