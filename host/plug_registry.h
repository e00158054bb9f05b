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
#if !defined(_WIN32)
    if (plug == servingPlug_) return serving_;
#endif
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = instances_.find(plug);
    return it == instances_.end() ? nullptr : it->second;
  }

  // Names the instance whose request runs on this thread (null for none),
  // and what was named before: the module calls back with its own plug,
  // found without taking the lock, so that a process call on one thread
  // never waits for another thread's instance. Not in the Windows build:
  // its thread-local storage allocates at first use, inside the request
  // the validator is watching.
  static void serve(const ModulePlug* plug, Instance* instance, const ModulePlug*& plugBefore,
                    Instance*& instanceBefore) {
#if defined(_WIN32)
    (void)plug;
    (void)instance;
    plugBefore = nullptr;
    instanceBefore = nullptr;
#else
    plugBefore = servingPlug_;
    instanceBefore = serving_;
    servingPlug_ = plug;
    serving_ = instance;
#endif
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
#if !defined(_WIN32)
  static thread_local const ModulePlug* servingPlug_;
  static thread_local Instance* serving_;
#endif
};

template <class Instance>
thread_local Instance* PlugRegistry<Instance>::making_ = nullptr;
#if !defined(_WIN32)
template <class Instance>
thread_local const ModulePlug* PlugRegistry<Instance>::servingPlug_ = nullptr;
template <class Instance>
thread_local Instance* PlugRegistry<Instance>::serving_ = nullptr;
#endif

}  // namespace host
