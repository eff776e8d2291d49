#pragma once
// The OS secret store: one secret per (service, account) pair. Every call returns at once and
// reports its result later, exactly once, on a thread of the store's own: a slow, locked or hung
// store never holds the caller's thread. No call is ever cancelled (a cancel dismisses the prompt
// the call may have open, which some stores do not survive): a bound only ends the wait.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quillora::platform {

struct SecretStoreError {
  enum class Kind {
    NoEntry,          // no item exists
    NoStorageAccess,  // the store cannot be reached (no session bus, no secret service, no answer)
    PlatformFailure,  // any other failure of the store
    BadEncoding,      // the stored secret is not UTF-8 text
    Locked,           // the item is locked and was not unlocked (prompt dismissed or not allowed)
    NotWaitedFor,     // stop_waiting_for_reads ended the wait; the store's own call goes on
  };
  Kind kind = Kind::PlatformFailure;
  std::string detail;  // the platform's own text
};

// Whether reading a locked item may ask the user to unlock it.
enum class UnlockPolicy { MayPrompt, NeverPrompt };

// No bound: the call may wait for as long as the store (or the user at its prompt) takes.
inline constexpr std::chrono::milliseconds kNoBound{0};

template <class T>
using SecretDone = std::function<void(std::expected<T, SecretStoreError>)>;

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Whether an item exists, locked or not; never unlocks and never prompts. A store that has
  // not answered within `bound` gives NoStorageAccess.
  virtual void exists(std::string_view service, std::string_view account,
                      std::chrono::milliseconds bound, SecretDone<bool> done) = 0;
  // The secret, or NoEntry when no item exists (an item removed while it is read included). May
  // wait for the user at an unlock prompt until stop_waiting_for_reads.
  virtual void load(std::string_view service, std::string_view account, UnlockPolicy unlock,
                    SecretDone<std::string> done) = 0;
  // Creates the item or replaces the secret of the existing one, asking to unlock a locked
  // collection; Locked when it stayed locked, or when its prompt was not answered within `bound`
  // (the prompt stays up for the user).
  virtual void save(std::string_view service, std::string_view account, std::string_view secret,
                    std::chrono::milliseconds bound, SecretDone<void> done) = 0;
  // Removes every item, asking to unlock locked ones; NoEntry when none existed, Locked when an
  // item is still there afterwards or when its prompt was not answered within `bound` (the
  // prompt stays up for the user).
  virtual void remove(std::string_view service, std::string_view account,
                      std::chrono::milliseconds bound, SecretDone<void> done) = 0;
  // Stops waiting for the loads in flight: they give NotWaitedFor at once. Nothing is cancelled:
  // an unlock prompt they opened stays up for the user.
  virtual void stop_waiting_for_reads() = 0;
  // Runs `reachable` on the store's thread each time the store comes within reach after having
  // been out of it (the Secret Service's name gets an owner on the session bus). Calls in flight
  // when the store goes away give NoStorageAccess.
  virtual void watch_reachable(std::function<void()> reachable) = 0;
};

// The Secret Service through libsecret.
std::shared_ptr<SecretStore> make_secret_store();

}  // namespace quillora::platform
