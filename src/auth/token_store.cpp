#include "auth/token_store.hpp"

#include <fmt/format.h>

#include <mutex>

#include "common/fatal.hpp"
#include "common/utf8.hpp"
#include "platform/machine_id.hpp"
#include "platform/secret_store.hpp"

namespace quillora {

namespace {

std::mutex g_mutex;
AuthPlatform g_platform;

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
      break;
  }
  return fmt::format("Platform secure storage failure: {}", e.detail);
}

}  // namespace

void install_auth_platform(AuthPlatform platform) {
  std::lock_guard lock(g_mutex);
  g_platform = std::move(platform);
}

std::expected<std::optional<std::string>, std::string> load_refresh_token() {
  auto result = installed().secrets->load(kTokenService, kTokenUser);
  if (result) return std::optional<std::string>(std::move(*result));
  if (result.error().kind == platform::SecretStoreError::Kind::NoEntry)
    return std::optional<std::string>();
  return std::unexpected(
      fmt::format("Failed to load refresh token: {}", store_text(result.error())));
}

std::expected<void, std::string> save_refresh_token(std::string_view token) {
  if (utf16_length(token) * 2 > kTokenUtf16ByteLimit)
    return std::unexpected(fmt::format(
        "Failed to save refresh token: Attribute '{}' is longer than platform limit of {} chars",
        "password encoded as UTF-16", kTokenUtf16ByteLimit));
  auto result = installed().secrets->save(kTokenService, kTokenUser, token);
  if (result) return {};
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
  auto token = load_refresh_token();
  if (!token) return std::unexpected(std::move(token.error()));
  return token->has_value();
}

std::expected<std::string, std::string> read_device_id() {
  auto raw = installed().machine_id->read();
  if (!raw) return std::unexpected(std::move(raw.error()));
  return std::string(trim_unicode_space(*raw));
}

}  // namespace quillora
