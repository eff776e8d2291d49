#pragma once
// In-memory fakes of the secret store and the machine id, for tests of the portable core.

#include <functional>
#include <map>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "auth/token_store.hpp"
#include "platform/machine_id.hpp"
#include "platform/secret_store.hpp"

namespace quillora::testing {

class FakeSecretStore final : public platform::SecretStore {
 public:
  using Error = platform::SecretStoreError;

  void exists(std::string_view service, std::string_view account, std::chrono::milliseconds,
              platform::SecretDone<bool> done) override {
    // Runs before the lock is taken and is cleared by the exchange, so it fires once and may
    // itself call into the store.
    if (while_checking) std::exchange(while_checking, nullptr)();
    std::unique_lock lock(mutex);
    if (failure) return answer(lock, done, std::unexpected(*failure));
    answer(lock, done, items.contains(key(service, account)));
  }
  void load(std::string_view service, std::string_view account, platform::UnlockPolicy unlock,
            platform::SecretDone<std::string> done) override {
    std::unique_lock lock(mutex);
    ++loads;
    if (hold_loads) {
      // A held load captures the key and unlock policy now but reads the items only on release, so
      // changes made in between are seen. It captures this, so the store must outlive
      // release_loads.
      held.push_back([this, k = key(service, account), unlock, done] {
        std::unique_lock relock(mutex);
        answer(relock, done, read(k, unlock));
      });
      return;
    }
    answer(lock, done, read(key(service, account), unlock));
  }
  void save(std::string_view service, std::string_view account, std::string_view secret,
            std::chrono::milliseconds, platform::SecretDone<void> done) override {
    std::unique_lock lock(mutex);
    ++saves;
    // A failed save still counts toward saves but stores nothing.
    if (failure) return answer(lock, done, std::unexpected(*failure));
    items[key(service, account)] = std::string(secret);
    answer(lock, done, {});
  }
  void remove(std::string_view service, std::string_view account, std::chrono::milliseconds,
              platform::SecretDone<void> done) override {
    std::unique_lock lock(mutex);
    if (failure) return answer(lock, done, std::unexpected(*failure));
    // Removing a missing entry answers NoEntry.
    if (items.erase(key(service, account)) == 0)
      return answer(lock, done, std::unexpected(Error{Error::Kind::NoEntry, {}}));
    answer(lock, done, {});
  }
  // Only counts the calls; held loads are not touched.
  void stop_waiting_for_reads() override {
    std::unique_lock lock(mutex);
    ++stops;
  }
  void watch_reachable(std::function<void()> reachable) override {
    std::unique_lock lock(mutex);
    watchers.push_back(std::move(reachable));
  }

  // The keyring comes within reach: every watcher runs.
  void become_reachable() {
    std::vector<std::function<void()>> now;
    {
      std::lock_guard lock(mutex);
      // Watchers are copied under the lock and run outside it, so a watcher may call back into the
      // store without blocking.
      now = watchers;
    }
    for (auto& watcher : now) watcher();
  }

  // Answers the loads held back by hold_loads, in order.
  void release_loads() {
    std::vector<std::function<void()>> now;
    {
      std::lock_guard lock(mutex);
      // hold_loads is reset before the held loads run, so any load started from one of their
      // callbacks answers at once.
      hold_loads = false;
      now.swap(held);
    }
    for (auto& answer_one : now) answer_one();
  }
  std::size_t held_loads() {
    std::lock_guard lock(mutex);
    return held.size();
  }

  std::optional<std::string> token() {
    std::lock_guard lock(mutex);
    auto it = items.find(key(kTokenService, kTokenUser));
    return it == items.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void set_token(std::string value) {
    std::lock_guard lock(mutex);
    items[key(kTokenService, kTokenUser)] = std::move(value);
  }

  std::mutex mutex;
  std::map<std::string, std::string> items;
  std::optional<Error> failure;
  bool locked = false;          // the keyring holding the items is locked
  bool dismiss_prompt = false;  // the user dismisses every unlock prompt
  bool hold_loads = false;      // loads wait for release_loads
  int prompts = 0;
  int loads = 0;
  int saves = 0;
  int stops = 0;
  // Runs once inside the next exists(), before it answers (a sign-in change during a check).
  std::function<void()> while_checking;
  std::vector<std::function<void()>> watchers;

 private:
  // Checks run in this order: failure, then missing entry, then lock state. NeverPrompt on a
  // locked keyring fails Locked without counting a prompt. Otherwise a prompt is counted; a
  // dismissed prompt fails Locked and leaves the keyring locked, while an accepted one unlocks it
  // for later reads.
  std::expected<std::string, Error> read(const std::string& k, platform::UnlockPolicy unlock) {
    if (failure) return std::unexpected(*failure);
    auto it = items.find(k);
    if (it == items.end()) return std::unexpected(Error{Error::Kind::NoEntry, {}});
    if (locked) {
      if (unlock == platform::UnlockPolicy::NeverPrompt)
        return std::unexpected(Error{Error::Kind::Locked, "the keyring is locked"});
      ++prompts;
      if (dismiss_prompt) return std::unexpected(Error{Error::Kind::Locked, "dismissed"});
      locked = false;
    }
    return it->second;
  }
  // Answers outside the lock, as the real store answers on a thread of its own.
  template <class T>
  static void answer(std::unique_lock<std::mutex>& lock, const platform::SecretDone<T>& done,
                     std::type_identity_t<std::expected<T, Error>> result) {
    // The caller holds the lock; it is released before done runs so the callback can call into the
    // store again.
    lock.unlock();
    done(std::move(result));
  }
  std::vector<std::function<void()>> held;

  static std::string key(std::string_view service, std::string_view account) {
    // Joined with a newline, so distinct (service, account) pairs get distinct keys unless a part
    // itself contains a newline.
    return std::string(service) + "\n" + std::string(account);
  }
};

class FakeMachineId final : public platform::MachineIdSource {
 public:
  std::expected<std::string, std::string> read() override { return value; }
  // Tests replace this with an error value to make the device-id read fail.
  std::expected<std::string, std::string> value = std::string("test-device-id\n");
};

struct FakeAuthPlatform {
  std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
  std::shared_ptr<FakeMachineId> machine_id = std::make_shared<FakeMachineId>();
  // Both fakes are installed through install_auth_platform as soon as the fixture is built.
  FakeAuthPlatform() { install_auth_platform({secrets, machine_id}); }
};

}  // namespace quillora::testing
