/*
 * Implements the secret-store functions over one process-wide AuthPlatform installed under
 * g_mutex; every call first takes a copy of it and ends fatally if the secret store or machine id
 * is missing. The store's calls answer through callbacks, and ask turns each one into an awaitable
 * task through a channel. g_unlock_dismissed remembers a read that found the keyring locked, so
 * later reads do not prompt; installing, a successful save and allow_unlock_prompt_again clear it.
 * Errors come back as text prefixed per operation, with flags telling the caller whether retrying
 * may help.
 */
#include "auth/token_store.hpp"

#include <fmt/format.h>

#include <atomic>
#include <mutex>

#include "common/fatal.hpp"
#include "common/utf8.hpp"
#include "platform/machine_id.hpp"
#include "platform/secret_store.hpp"
#include "runtime/channel.hpp"

namespace quillora {

namespace {

using StoreError = platform::SecretStoreError;
using Kind = StoreError::Kind;

// Guards g_platform only; g_unlock_dismissed is atomic and read without it.
std::mutex g_mutex;
AuthPlatform g_platform;
// Set when the user dismissed the keyring's unlock prompt; reads then leave a locked keyring
// alone instead of asking at every retry.
std::atomic<bool> g_unlock_dismissed{false};

// Returns a copy, so a call in flight keeps its own shared_ptrs to the backends.
AuthPlatform installed() {
  std::lock_guard lock(g_mutex);
  if (!g_platform.secrets || !g_platform.machine_id)
    fatal("the secret store and machine id are not installed");
  return g_platform;
}

std::string store_text(const StoreError& e) {
  switch (e.kind) {
    case Kind::NoEntry:
      return "No matching entry found in secure storage";
    case Kind::NoStorageAccess:
      return fmt::format("Couldn't access platform secure storage: {}", e.detail);
    case Kind::BadEncoding:
      return "Data is not UTF-8 encoded";
    case Kind::PlatformFailure:
    // These three share the generic text, carrying the store's detail.
    case Kind::Locked:
    case Kind::NotWaitedFor:
      break;
  }
  return fmt::format("Platform secure storage failure: {}", e.detail);
}

std::string load_error_text(const StoreError& e) {
  return fmt::format("Failed to load refresh token: {}", store_text(e));
}

// Starts one store call and waits for its answer. `start` receives the callback to hand on.
template <class T, class Start>
rt::Task<std::expected<T, StoreError>> ask(Start start) {
  using Result = std::expected<T, StoreError>;
  auto [sender, receiver] = rt::unbounded_channel<Result>();
  // The callback owns a copy of the sender, so the store may answer from its own thread after
  // start returns.
  start([sender](Result result) { sender.send(std::move(result)); });
  auto result = co_await receiver.recv();
  // No answer ever arriving is reported as a platform failure, not as a hang.
  if (!result) co_return std::unexpected(StoreError{Kind::PlatformFailure, "no answer"});
  co_return std::move(*result);
}

}  // namespace

void install_auth_platform(AuthPlatform platform) {
  std::lock_guard lock(g_mutex);
  g_platform = std::move(platform);
  g_unlock_dismissed.store(false);
}

rt::Task<std::expected<bool, TokenCheckError>> refresh_token_stored() {
  const AuthPlatform p = installed();
  auto found = co_await ask<bool>([&](auto done) {
    // The existence check waits at most answer_bound for the keyring.
    p.secrets->exists(kTokenService, kTokenUser, p.answer_bound, std::move(done));
  });
  if (!found)
    co_return std::unexpected(TokenCheckError{load_error_text(found.error()),
                                              found.error().kind == Kind::NoStorageAccess});
  co_return *found;
}

void watch_keyring_reachable(std::function<void()> reachable) {
  installed().secrets->watch_reachable(std::move(reachable));
}

rt::Task<std::expected<std::optional<std::string>, RefreshTokenError>> read_refresh_token() {
  // The policy is fixed before the read starts; a dismissal recorded during this read affects only
  // later ones.
  const auto unlock = g_unlock_dismissed.load() ? platform::UnlockPolicy::NeverPrompt
                                                : platform::UnlockPolicy::MayPrompt;
  const AuthPlatform p = installed();
  auto result = co_await ask<std::string>(
      [&](auto done) { p.secrets->load(kTokenService, kTokenUser, unlock, std::move(done)); });
  if (result) co_return std::optional<std::string>(std::move(*result));
  const Kind kind = result.error().kind;
  // A missing entry is success with no token, meaning signed out.
  if (kind == Kind::NoEntry) co_return std::optional<std::string>();
  if (kind == Kind::Locked) g_unlock_dismissed.store(true);
  co_return std::unexpected(RefreshTokenError{load_error_text(result.error()),
                                              kind == Kind::Locked || kind == Kind::NotWaitedFor});
}

rt::Task<std::expected<std::optional<std::string>, std::string>> load_refresh_token() {
  auto result = co_await read_refresh_token();
  if (!result) co_return std::unexpected(std::move(result.error().text));
  co_return std::move(*result);
}

void stop_waiting_for_refresh_token_reads() { installed().secrets->stop_waiting_for_reads(); }

void allow_unlock_prompt_again() { g_unlock_dismissed.store(false); }

rt::Task<std::expected<void, std::string>> save_refresh_token(std::string token) {
  // Measured in UTF-16 bytes: 1280 code units (2560 bytes) pass, 1281 are rejected, before the
  // platform is even looked up.
  if (utf16_length(token) * 2 > kTokenUtf16ByteLimit)
    co_return std::unexpected(fmt::format(
        "Failed to save refresh token: Attribute '{}' is longer than platform limit of {} chars",
        "password encoded as UTF-16", kTokenUtf16ByteLimit));
  const AuthPlatform p = installed();
  auto result = co_await ask<void>([&](auto done) {
    // Saving may prompt to unlock and waits up to prompt_bound.
    p.secrets->save(kTokenService, kTokenUser, token, p.prompt_bound, std::move(done));
  });
  if (!result)
    co_return std::unexpected(
        fmt::format("Failed to save refresh token: {}", store_text(result.error())));
  // A token saved means the keyring is unlocked again, so reads may prompt once more.
  g_unlock_dismissed.store(false);
  co_return std::expected<void, std::string>{};
}

rt::Task<std::expected<void, std::string>> delete_refresh_token() {
  const AuthPlatform p = installed();
  auto result = co_await ask<void>([&](auto done) {
    p.secrets->remove(kTokenService, kTokenUser, p.prompt_bound, std::move(done));
  });
  // NoEntry counts as success: nothing is stored afterwards either way.
  if (result || result.error().kind == Kind::NoEntry) co_return std::expected<void, std::string>{};
  co_return std::unexpected(
      fmt::format("Failed to delete refresh token: {}", store_text(result.error())));
}

rt::Task<std::expected<bool, std::string>> is_authenticated() {
  // Clears the dismissal first, so a read after the user's ask may prompt again.
  allow_unlock_prompt_again();
  auto stored = co_await refresh_token_stored();
  if (!stored) co_return std::unexpected(std::move(stored.error().text));
  co_return *stored;
}

std::expected<std::string, std::string> read_device_id() {
  auto raw = installed().machine_id->read();
  if (!raw) return std::unexpected(std::move(raw.error()));
  // Trimmed on every call; nothing is cached.
  return std::string(trim_unicode_space(*raw));
}

}  // namespace quillora
