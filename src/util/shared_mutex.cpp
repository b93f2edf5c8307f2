/*
 * Wraps a pthread reader-writer lock, set through a glibc-specific attribute to prefer waiting
 * writers; failing to create or acquire it aborts the process.
 */
#include "util/shared_mutex.h"

#include "util/fatal.h"

namespace l1 {

SharedMutex::SharedMutex() {
  pthread_rwlockattr_t attr;
  if (::pthread_rwlockattr_init(&attr) != 0 ||
      ::pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP) != 0 ||
      ::pthread_rwlock_init(&mu_, &attr) != 0) {
    fatal("cannot make a reader-writer lock");
  }
  ::pthread_rwlockattr_destroy(&attr);
}

void SharedMutex::lock() {
  if (::pthread_rwlock_wrlock(&mu_) != 0) fatal("reader-writer lock failed");
}

// Both sides release through the same pthread call.
void SharedMutex::unlock() { ::pthread_rwlock_unlock(&mu_); }

void SharedMutex::lock_shared() {
  if (::pthread_rwlock_rdlock(&mu_) != 0) fatal("reader-writer lock failed");
}

void SharedMutex::unlock_shared() { ::pthread_rwlock_unlock(&mu_); }

}  // namespace l1
