/*
 * Keeps the token provider in step with the keyring. Each check asks the provider to follow the
 * keyring and, when the answer changed, tells the page through an event. An unreachable keyring
 * starts a background retry loop with a growing wait. start also runs a check each time the
 * keyring is reported reachable.
 */
#include "auth/keyring_follower.hpp"

#include <algorithm>

#include "auth/token_store.hpp"
#include "runtime/runtime.hpp"
#include "runtime/time.hpp"

namespace quillora {

KeyringFollower::KeyringFollower(AppHandle app, std::shared_ptr<TokenProvider> provider,
                                 KeyringRecheck recheck)
    : app_(std::move(app)), provider_(std::move(provider)), recheck_(recheck) {}

std::shared_ptr<KeyringFollower> KeyringFollower::start(AppHandle app,
                                                        std::shared_ptr<TokenProvider> provider,
                                                        KeyringRecheck recheck) {
  auto follower = std::make_shared<KeyringFollower>(std::move(app), std::move(provider), recheck);
  // The follower lives as long as the process, held by the watch.
  watch_keyring_reachable([follower] { rt::spawn(check_now(follower)); });
  return follower;
}

rt::Task<void> KeyringFollower::check_now(std::shared_ptr<KeyringFollower> self) {
  (void)co_await self->check();
}

rt::Task<std::expected<TokenProvider::KeyringAnswer, TokenCheckError>> KeyringFollower::check() {
  auto answer = co_await provider_->follow_keyring();
  if (answer && answer->changed) tell_page(*answer);
  // exchange returns the old flag, so an unreachable failure starts a loop only when none is
  // running. shared_from_this needs the follower to be owned by a shared_ptr, as start makes it.
  if (!answer && answer.error().unreachable && !checking_later_.exchange(true))
    rt::spawn(check_later(shared_from_this()));
  co_return answer;
}

rt::Task<void> KeyringFollower::check_later(std::shared_ptr<KeyringFollower> self) {
  std::chrono::milliseconds wait = self->recheck_.first;
  for (;;) {
    co_await rt::sleep_for(wait);
    auto answer = co_await self->provider_->follow_keyring();
    if (answer && answer->changed) self->tell_page(*answer);
    // Any answer, or a failure other than unreachable, ends the loop.
    if (answer || !answer.error().unreachable) break;
    // The wait doubles up to the cap: with first 250 ms and longest 2 s, the waits are 250, 500,
    // 1000, 2000 and 2000 ms.
    wait = std::min(wait * 2, self->recheck_.longest);
  }
  // Clearing the flag lets a later unreachable check start a new loop.
  self->checking_later_.store(false);
}

void KeyringFollower::tell_page(const TokenProvider::KeyringAnswer& answer) const {
  if (answer.stored) {
    app_.emit("auth-completed", RawJson::null());
  } else {
    app_.emit("auth-state-changed", RawJson{"false"});
  }
}

}  // namespace quillora
