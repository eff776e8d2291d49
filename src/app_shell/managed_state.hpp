#pragma once
// Type-indexed registry of the application's long-lived shared state.

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "common/fatal.hpp"

namespace quillora {

class StateRegistry {
 public:
  // Registers `value` under its type. Registering one type twice is a broken invariant.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) fatal(std::string("state registered twice: ") + typeid(T).name());
  }

  // The state of type T, or null when none is registered.
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // The state of type T; a missing state is a broken invariant.
  template <class T>
  std::shared_ptr<T> state() const {
    auto value = try_state<T>();
    if (!value) fatal(std::string("state not managed for field: ") + typeid(T).name());
    return value;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace quillora
