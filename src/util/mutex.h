// A mutex the compiler can check: members marked L1_GUARDED_BY(mu) may only
// be touched while mu is held, and functions marked L1_REQUIRES(mu) only be
// called with it held. The checks run under clang with -Wthread-safety; other
// compilers see plain std::mutex.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define L1_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define L1_THREAD_ANNOTATION(x)
#endif

#define L1_CAPABILITY(x) L1_THREAD_ANNOTATION(capability(x))
#define L1_SCOPED_CAPABILITY L1_THREAD_ANNOTATION(scoped_lockable)
#define L1_GUARDED_BY(x) L1_THREAD_ANNOTATION(guarded_by(x))
#define L1_PT_GUARDED_BY(x) L1_THREAD_ANNOTATION(pt_guarded_by(x))
#define L1_REQUIRES(...) L1_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define L1_REQUIRES_SHARED(...) L1_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define L1_EXCLUDES(...) L1_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define L1_ACQUIRE(...) L1_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define L1_RELEASE(...) L1_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define L1_ACQUIRE_SHARED(...) L1_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define L1_RELEASE_SHARED(...) L1_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define L1_RETURN_CAPABILITY(x) L1_THREAD_ANNOTATION(lock_returned(x))
#define L1_NO_THREAD_SAFETY_ANALYSIS L1_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace l1 {

class L1_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() L1_ACQUIRE() { mu_.lock(); }
  void unlock() L1_RELEASE() { mu_.unlock(); }

  // For condition variables only.
  std::mutex& native() L1_RETURN_CAPABILITY(this) { return mu_; }

 private:
  std::mutex mu_;
};

// Holds a Mutex (or the writer side of a SharedMutex, util/shared_mutex.h) for
// the life of the scope.
template <class M>
class L1_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(M& mu) L1_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() L1_RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  M& mu_;
};

}  // namespace l1
