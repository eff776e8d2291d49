#pragma once
// The OS secret store: one secret per (service, account) pair.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillora::platform {

struct SecretStoreError {
  enum class Kind {
    NoEntry,          // no item exists
    NoStorageAccess,  // the store cannot be reached (no session bus, no secret service)
    PlatformFailure,  // any other failure of the store
    BadEncoding,      // the stored secret is not UTF-8 text
    Locked,           // the item is locked and was not unlocked (prompt dismissed or not allowed)
  };
  Kind kind = Kind::PlatformFailure;
  std::string detail;  // the platform's own text
};

// Whether reading a locked item may ask the user to unlock it.
enum class UnlockPolicy { MayPrompt, NeverPrompt };

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Whether an item exists, locked or not; never unlocks and never prompts.
  virtual std::expected<bool, SecretStoreError> exists(std::string_view service,
                                                       std::string_view account) = 0;
  // The secret, or NoEntry when no item exists. May wait for the user at an unlock prompt, so
  // callers keep it off the GTK main thread.
  virtual std::expected<std::string, SecretStoreError> load(std::string_view service,
                                                            std::string_view account,
                                                            UnlockPolicy unlock) = 0;
  // Creates the item or replaces the secret of the existing one.
  virtual std::expected<void, SecretStoreError> save(std::string_view service,
                                                     std::string_view account,
                                                     std::string_view secret) = 0;
  // NoEntry when no item existed.
  virtual std::expected<void, SecretStoreError> remove(std::string_view service,
                                                       std::string_view account) = 0;
};

// The Secret Service through libsecret.
std::shared_ptr<SecretStore> make_secret_store();

}  // namespace quillora::platform
