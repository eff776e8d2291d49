#pragma once
// The sign-in state follows the keyring by itself: a keyring out of reach at start (not yet
// started, or hung) is asked again when its Secret Service appears on the bus, and at growing
// intervals while it does not answer, so that tray, page and pipeline agree without the page
// asking.

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>

#include "app_shell/app_handle.hpp"
#include "auth/token_provider.hpp"
#include "runtime/task.hpp"

namespace quillora {

// After a check that found no keyring or had no answer, the next one comes `first` later, the
// wait doubling up to `longest`.
struct KeyringRecheck {
  std::chrono::milliseconds first{5'000};
  std::chrono::milliseconds longest{60'000};
};

class KeyringFollower : public std::enable_shared_from_this<KeyringFollower> {
 public:
  // Starts following: from now on every appearance of the Secret Service is a check.
  static std::shared_ptr<KeyringFollower> start(AppHandle app,
                                                std::shared_ptr<TokenProvider> provider,
                                                KeyringRecheck recheck = {});
  // Asks the keyring and adopts its answer (TokenProvider::follow_keyring). A change reaches the
  // page as a sign-in ("auth-completed") or a sign-out ("auth-state-changed"); a keyring out of
  // reach is asked again later.
  rt::Task<std::expected<TokenProvider::KeyringAnswer, TokenCheckError>> check();

  KeyringFollower(AppHandle app, std::shared_ptr<TokenProvider> provider, KeyringRecheck recheck);

 private:
  static rt::Task<void> check_later(std::shared_ptr<KeyringFollower> self);
  static rt::Task<void> check_now(std::shared_ptr<KeyringFollower> self);
  void tell_page(const TokenProvider::KeyringAnswer& answer) const;

  AppHandle app_;
  std::shared_ptr<TokenProvider> provider_;
  KeyringRecheck recheck_;
  std::atomic<bool> checking_later_{false};
};

}  // namespace quillora
