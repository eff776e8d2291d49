#pragma once
// The refresh token in the platform's secret store, and the machine's device id.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/task.hpp"

namespace quillora {

namespace platform {
class SecretStore;
class MachineIdSource;
}  // namespace platform

inline constexpr std::string_view kTokenService = "quillora-vumo";
inline constexpr std::string_view kTokenUser = "refresh-token";
// The store's limit for the token, counted in bytes of its UTF-16 form.
inline constexpr std::size_t kTokenUtf16ByteLimit = 2560;

struct AuthPlatform {
  std::shared_ptr<platform::SecretStore> secrets;
  std::shared_ptr<platform::MachineIdSource> machine_id;
};

// Installs the OS backends; start-up calls it once before any function below.
void install_auth_platform(AuthPlatform platform);

// Whether a refresh token is stored; a locked one counts. Never unlocks nor prompts, so the main
// thread may ask.
std::expected<bool, std::string> refresh_token_stored();

struct RefreshTokenError {
  std::string text;
  bool locked = false;  // the keyring stayed locked: the user may still unlock it later
};
// Reads the secret itself; may wait for the user at the keyring's unlock prompt. Once a prompt
// has been dismissed, later reads do not prompt again until a sign-in saves a token or
// is_authenticated is asked.
std::expected<std::optional<std::string>, RefreshTokenError> read_refresh_token();
// The same on a thread of its own, for tasks of the run time.
rt::Task<std::expected<std::optional<std::string>, RefreshTokenError>> read_refresh_token_async();
// read_refresh_token with the error as text.
std::expected<std::optional<std::string>, std::string> load_refresh_token();
std::expected<void, std::string> save_refresh_token(std::string_view token);
std::expected<void, std::string> delete_refresh_token();
// The command: whether a refresh token is stored (the backend is not asked). The page asking
// is the user's act after which a read may prompt for the keyring again.
std::expected<bool, std::string> is_authenticated();
// The machine id, surrounding white space removed; read again on every call.
std::expected<std::string, std::string> read_device_id();

}  // namespace quillora
