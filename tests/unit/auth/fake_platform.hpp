#pragma once
// In-memory fakes of the secret store and the machine id, for tests of the portable core.

#include <map>
#include <mutex>

#include "auth/token_store.hpp"
#include "platform/machine_id.hpp"
#include "platform/secret_store.hpp"

namespace quillora::testing {

class FakeSecretStore final : public platform::SecretStore {
 public:
  using Error = platform::SecretStoreError;

  std::expected<bool, Error> exists(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex);
    if (failure) return std::unexpected(*failure);
    return items.contains(key(service, account));
  }
  std::expected<std::string, Error> load(std::string_view service, std::string_view account,
                                         platform::UnlockPolicy unlock) override {
    std::lock_guard lock(mutex);
    ++loads;
    if (failure) return std::unexpected(*failure);
    auto it = items.find(key(service, account));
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
  std::expected<void, Error> save(std::string_view service, std::string_view account,
                                  std::string_view secret) override {
    std::lock_guard lock(mutex);
    ++saves;
    if (failure) return std::unexpected(*failure);
    items[key(service, account)] = std::string(secret);
    return {};
  }
  std::expected<void, Error> remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex);
    if (failure) return std::unexpected(*failure);
    if (items.erase(key(service, account)) == 0)
      return std::unexpected(Error{Error::Kind::NoEntry, {}});
    return {};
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
  int prompts = 0;
  int loads = 0;
  int saves = 0;

 private:
  static std::string key(std::string_view service, std::string_view account) {
    return std::string(service) + "\n" + std::string(account);
  }
};

class FakeMachineId final : public platform::MachineIdSource {
 public:
  std::expected<std::string, std::string> read() override { return value; }
  std::expected<std::string, std::string> value = std::string("test-device-id\n");
};

struct FakeAuthPlatform {
  std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
  std::shared_ptr<FakeMachineId> machine_id = std::make_shared<FakeMachineId>();
  FakeAuthPlatform() { install_auth_platform({secrets, machine_id}); }
};

}  // namespace quillora::testing
