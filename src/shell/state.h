#pragma once
// The managed-state registry: one value per type, behind one lock. The first value of a type
// wins; registering again keeps it and reports false.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace shell {

class StateRegistry {
 public:
  template <class T>
  bool manage(T value) {
    std::lock_guard lock(mutex_);
    auto [it, added] = values_.try_emplace(std::type_index(typeid(T)), nullptr);
    if (added) it->second = std::make_shared<T>(std::move(value));
    return added;
  }

  // Null when no value of that type was registered.
  template <class T>
  std::shared_ptr<const T> get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<const T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace shell
