// The platform's store of locale objects that are costly to build and used
// constantly (ICU collators, case tables): each is built on first use and kept
// until the process ends, so callers hold plain pointers to it. Used only
// inside the locale services. Any thread: lookups share a reader lock, and a
// value is built outside the lock (two threads may build the same one; the
// first stored wins).
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "platform/mutex.h"

namespace orn::platform {

template <typename Value, typename Deleter = std::default_delete<Value>>
class LocaleCache {
 public:
  using Pointer = std::unique_ptr<Value, Deleter>;

  // The value stored under `key`, made by `make()` (returning Pointer) on
  // first use; nullptr when `make()` fails, which is not remembered.
  template <typename Make>
  const Value* Get(std::uint64_t key, Make make) {
    {
      ReaderLock lock(mutex_);
      if (auto it = values_.find(key); it != values_.end()) return it->second.get();
    }
    Pointer value = make();
    if (!value) return nullptr;
    MutexLock lock(mutex_);
    return values_.try_emplace(key, std::move(value)).first->second.get();
  }

 private:
  SharedMutex mutex_;
  std::unordered_map<std::uint64_t, Pointer> values_ ORN_GUARDED_BY(mutex_);
};

}  // namespace orn::platform
