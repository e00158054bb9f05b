// Which instance of the stand-in host a plug belongs to, found without
// reading through the pointer: a module may call the host with any plug, a
// null one or one it never got, and gets 0 for those. While makeModule runs
// the instance being made has no plug yet; it answers every non-null plug
// until makeModule returns.
#pragma once

#include <mutex>
#include <unordered_map>

#include "framework/abi/plug.h"

namespace host {

template <class Instance>
class PlugRegistry {
 public:
  void add(const ModulePlug* plug, Instance* instance) {
    std::lock_guard<std::mutex> lock(mutex_);
    instances_[plug] = instance;
  }
  void remove(const ModulePlug* plug, const Instance* instance) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = instances_.find(plug);
    if (it != instances_.end() && it->second == instance) instances_.erase(it);
  }
  // Null for a null or unknown plug.
  Instance* find(const ModulePlug* plug) {
    if (plug == nullptr) return nullptr;
    if (making_ != nullptr) return making_;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = instances_.find(plug);
    return it == instances_.end() ? nullptr : it->second;
  }

  // For the length of one makeModule call.
  class Making {
   public:
    Making(PlugRegistry& registry, Instance* instance) : registry_(registry) {
      registry_.making_ = instance;
    }
    ~Making() { registry_.making_ = nullptr; }
    Making(const Making&) = delete;
    Making& operator=(const Making&) = delete;

   private:
    PlugRegistry& registry_;
  };

 private:
  std::mutex mutex_;
  std::unordered_map<const ModulePlug*, Instance*> instances_;
  static thread_local Instance* making_;
};

template <class Instance>
thread_local Instance* PlugRegistry<Instance>::making_ = nullptr;

}  // namespace host
