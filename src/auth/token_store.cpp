#include "auth/token_store.hpp"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "common/fatal.hpp"
#include "common/utf8.hpp"
#include "platform/machine_id.hpp"
#include "platform/secret_store.hpp"
#include "runtime/channel.hpp"

namespace quillora {

namespace {

std::mutex g_mutex;
AuthPlatform g_platform;
// Set when the user dismissed the keyring's unlock prompt; reads then leave a locked keyring
// alone instead of asking at every retry.
std::atomic<bool> g_unlock_dismissed{false};

AuthPlatform installed() {
  std::lock_guard lock(g_mutex);
  if (!g_platform.secrets || !g_platform.machine_id)
    fatal("the secret store and machine id are not installed");
  return g_platform;
}

std::string store_text(const platform::SecretStoreError& e) {
  using Kind = platform::SecretStoreError::Kind;
  switch (e.kind) {
    case Kind::NoEntry:
      return "No matching entry found in secure storage";
    case Kind::NoStorageAccess:
      return fmt::format("Couldn't access platform secure storage: {}", e.detail);
    case Kind::BadEncoding:
      return "Data is not UTF-8 encoded";
    case Kind::PlatformFailure:
    case Kind::Locked:
      break;
  }
  return fmt::format("Platform secure storage failure: {}", e.detail);
}

}  // namespace

void install_auth_platform(AuthPlatform platform) {
  std::lock_guard lock(g_mutex);
  g_platform = std::move(platform);
  g_unlock_dismissed.store(false);
}

static std::string load_error_text(const platform::SecretStoreError& e) {
  return fmt::format("Failed to load refresh token: {}", store_text(e));
}

std::expected<bool, std::string> refresh_token_stored() {
  auto found = installed().secrets->exists(kTokenService, kTokenUser);
  if (!found) return std::unexpected(load_error_text(found.error()));
  return *found;
}

std::expected<std::optional<std::string>, RefreshTokenError> read_refresh_token() {
  using Kind = platform::SecretStoreError::Kind;
  const auto unlock = g_unlock_dismissed.load() ? platform::UnlockPolicy::NeverPrompt
                                                : platform::UnlockPolicy::MayPrompt;
  auto result = installed().secrets->load(kTokenService, kTokenUser, unlock);
  if (result) return std::optional<std::string>(std::move(*result));
  if (result.error().kind == Kind::NoEntry) return std::optional<std::string>();
  const bool locked = result.error().kind == Kind::Locked;
  if (locked) g_unlock_dismissed.store(true);
  return std::unexpected(RefreshTokenError{load_error_text(result.error()), locked});
}

rt::Task<std::expected<std::optional<std::string>, RefreshTokenError>> read_refresh_token_async() {
  using Result = std::expected<std::optional<std::string>, RefreshTokenError>;
  auto [sender, receiver] = rt::unbounded_channel<Result>();
  // The thread may wait at an unlock prompt for as long as the user leaves it open; no worker
  // of the run time waits with it.
  std::thread([sender = std::move(sender)] { sender.send(read_refresh_token()); }).detach();
  auto result = co_await receiver.recv();
  if (!result) co_return std::unexpected(RefreshTokenError{"Failed to load refresh token", false});
  co_return std::move(*result);
}

std::expected<std::optional<std::string>, std::string> load_refresh_token() {
  auto result = read_refresh_token();
  if (!result) return std::unexpected(std::move(result.error().text));
  return std::move(*result);
}

std::expected<void, std::string> save_refresh_token(std::string_view token) {
  if (utf16_length(token) * 2 > kTokenUtf16ByteLimit)
    return std::unexpected(fmt::format(
        "Failed to save refresh token: Attribute '{}' is longer than platform limit of {} chars",
        "password encoded as UTF-16", kTokenUtf16ByteLimit));
  auto result = installed().secrets->save(kTokenService, kTokenUser, token);
  if (result) {
    g_unlock_dismissed.store(false);
    return {};
  }
  return std::unexpected(
      fmt::format("Failed to save refresh token: {}", store_text(result.error())));
}

std::expected<void, std::string> delete_refresh_token() {
  auto result = installed().secrets->remove(kTokenService, kTokenUser);
  if (result || result.error().kind == platform::SecretStoreError::Kind::NoEntry) return {};
  return std::unexpected(
      fmt::format("Failed to delete refresh token: {}", store_text(result.error())));
}

std::expected<bool, std::string> is_authenticated() {
  g_unlock_dismissed.store(false);
  return refresh_token_stored();
}

std::expected<std::string, std::string> read_device_id() {
  auto raw = installed().machine_id->read();
  if (!raw) return std::unexpected(std::move(raw.error()));
  return std::string(trim_unicode_space(*raw));
}

}  // namespace quillora
