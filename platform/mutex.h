// Mutexes the thread-safety analysis knows (see platform/thread_annotations.h)
// and the scoped locks that hold them: Mutex, RecursiveMutex and SharedMutex
// over the standard ones, MutexLock holding one of them for a scope and
// ReaderLock holding a SharedMutex shared. Members a mutex guards carry
// ORN_GUARDED_BY(mutex_), so that clang checks each access.
//
// Condition waits go through Mutex::Wait, which the caller calls with the
// mutex held and which returns with it held again; test the awaited state in
// a loop around it (a predicate lambda would be checked without the lock).
//
// Threads: these are the locks; any thread may use them.
#pragma once

#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "platform/thread_annotations.h"

namespace orn::platform {

// The operations every mutex here has, over the standard one `Native`.
template <typename Native>
class ORN_CAPABILITY("mutex") BasicMutex {
 public:
  BasicMutex() = default;
  BasicMutex(const BasicMutex&) = delete;
  BasicMutex& operator=(const BasicMutex&) = delete;

  void Lock() ORN_ACQUIRE() { native_.lock(); }
  void Unlock() ORN_RELEASE() { native_.unlock(); }

 protected:
  Native native_;
};

class Mutex : public BasicMutex<std::mutex> {
 public:
  // Releases the mutex, waits until `condition` is notified (or wakes
  // spuriously), and takes the mutex again before returning.
  void Wait(std::condition_variable& condition) ORN_REQUIRES(this) {
    std::unique_lock<std::mutex> lock(native_, std::adopt_lock);
    condition.wait(lock);
    lock.release();
  }
};

// A mutex its holder may take again; each Lock needs its Unlock.
using RecursiveMutex = BasicMutex<std::recursive_mutex>;

// A mutex many readers may hold at once, or one writer.
class SharedMutex : public BasicMutex<std::shared_mutex> {
 public:
  void LockShared() ORN_ACQUIRE_SHARED() { native_.lock_shared(); }
  void UnlockShared() ORN_RELEASE_SHARED() { native_.unlock_shared(); }
};

// Holds `mutex` (exclusively) from construction to the end of the scope.
template <typename TheMutex>
class ORN_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(TheMutex& mutex) ORN_ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() ORN_RELEASE() { mutex_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  TheMutex& mutex_;
};

// Holds `mutex` shared from construction to the end of the scope.
class ORN_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mutex) ORN_ACQUIRE_SHARED(mutex) : mutex_(mutex) { mutex_.LockShared(); }
  ~ReaderLock() ORN_RELEASE() { mutex_.UnlockShared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mutex_;
};

}  // namespace orn::platform
