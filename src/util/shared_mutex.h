// A lock with a reader side and a writer side, checked by the compiler like
// Mutex (util/mutex.h); MutexLock holds its writer side.
#pragma once

#include <pthread.h>

#include "util/mutex.h"

namespace l1 {

// Many readers or one writer. A waiting writer goes before readers that come
// after it, so a stream of readers never starves the writer; a thread must
// therefore never take the reader side twice.
class L1_CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex();
  ~SharedMutex() { ::pthread_rwlock_destroy(&mu_); }
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() L1_ACQUIRE();
  void unlock() L1_RELEASE();
  void lock_shared() L1_ACQUIRE_SHARED();
  void unlock_shared() L1_RELEASE_SHARED();

 private:
  pthread_rwlock_t mu_;
};

// Holds a SharedMutex as one of its readers for the life of the scope.
class L1_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) L1_ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
  ~ReaderLock() L1_RELEASE() { mu_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mu_;
};

}  // namespace l1
