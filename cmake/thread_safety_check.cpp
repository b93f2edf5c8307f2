// Compiled when a clang build is configured: it must compile as it stands and
// must not with L1_UNGUARDED, which reads a guarded member without its lock,
// so a build whose flags have lost the thread-safety analysis stops at once.
#include "util/mutex.h"

namespace {

class Counter {
 public:
  void add() L1_EXCLUDES(mu_) {
    l1::MutexLock lock(mu_);
    add_locked();
  }

  int read() L1_EXCLUDES(mu_) {
#ifdef L1_UNGUARDED
    return count_;
#else
    l1::MutexLock lock(mu_);
    return count_;
#endif
  }

 private:
  void add_locked() L1_REQUIRES(mu_) { ++count_; }

  l1::Mutex mu_;
  int count_ L1_GUARDED_BY(mu_) = 0;
};

}  // namespace

int main() {
  Counter counter;
  counter.add();
  return counter.read() == 1 ? 0 : 1;
}
