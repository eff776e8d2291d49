#pragma once
// The refresh token in the platform's secret store, and the machine's device id. Every store
// call is a task that waits for the store's answer without holding a thread.

#include <chrono>
#include <expected>
#include <functional>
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
// How long a check of whether a token is stored waits for the keyring (start-up and
// is_authenticated): a hung Secret Service must not leave the page without an answer.
inline constexpr std::chrono::milliseconds kKeyringAnswerBound{5'000};
// How long sign-in and sign-out wait for the user at the keyring's unlock prompt.
inline constexpr std::chrono::milliseconds kKeyringPromptBound{120'000};

struct AuthPlatform {
  std::shared_ptr<platform::SecretStore> secrets;
  std::shared_ptr<platform::MachineIdSource> machine_id;
  std::chrono::milliseconds answer_bound = kKeyringAnswerBound;
  std::chrono::milliseconds prompt_bound = kKeyringPromptBound;
};

// Installs the OS backends; start-up calls it once before any function below.
void install_auth_platform(AuthPlatform platform);

struct TokenCheckError {
  std::string text;
  bool unreachable = false;  // no keyring to ask, or no answer within the bound: ask again later
};
// Whether a refresh token is stored; a locked one counts. Never unlocks nor prompts; fails when
// the keyring has not answered within the answer bound.
rt::Task<std::expected<bool, TokenCheckError>> refresh_token_stored();
// Runs `reachable` (on a thread of the store's) each time the keyring comes within reach after
// having been out of it.
void watch_keyring_reachable(std::function<void()> reachable);

struct RefreshTokenError {
  std::string text;
  // The keyring stayed locked (or the read was no longer awaited): a later try may work.
  bool locked = false;
};
// Reads the secret itself; may wait for the user at the keyring's unlock prompt, until
// stop_waiting_for_refresh_token_reads. Once a prompt has been dismissed, later reads do not
// prompt again until a sign-in saves a token or the user asks (allow_unlock_prompt_again).
rt::Task<std::expected<std::optional<std::string>, RefreshTokenError>> read_refresh_token();
// read_refresh_token with the error as text.
rt::Task<std::expected<std::optional<std::string>, std::string>> load_refresh_token();
// Stops waiting for the reads in flight (sign-out): they fail as locked at once. Their prompts
// stay up for the user; a late answer is dropped.
void stop_waiting_for_refresh_token_reads();
// The user's act (the page asking whether a token is stored) after which a read may prompt for
// the keyring again.
void allow_unlock_prompt_again();
// Asks to unlock a locked keyring once; a prompt dismissed or unanswered is an error.
rt::Task<std::expected<void, std::string>> save_refresh_token(std::string token);
// Succeeds only when no token is stored afterwards; a missing token counts as success.
rt::Task<std::expected<void, std::string>> delete_refresh_token();
// The command: whether a refresh token is stored (the backend is not asked), after
// allow_unlock_prompt_again.
rt::Task<std::expected<bool, std::string>> is_authenticated();
// The machine id, surrounding white space removed; read again on every call.
std::expected<std::string, std::string> read_device_id();

}  // namespace quillora
