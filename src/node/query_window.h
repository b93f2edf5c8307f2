// The rate limit shared by the contract query routes: at most 200 queries run
// in any window of one second, and refused requests still use the window up.
// It locks itself: queries are counted by the readers of the node state.
#pragma once

#include <chrono>
#include <cstdint>

#include "util/mutex.h"

namespace l1::node {

inline constexpr std::uint32_t kQueriesPerWindow = 200;

class QueryWindow {
 public:
  using Clock = std::chrono::steady_clock;

  explicit QueryWindow(Clock::time_point start) : start_(start) {}

  // Counts a request carrying n queries at `now`; false when the window is
  // over its limit (the n stay counted).
  bool admit(Clock::time_point now, std::uint32_t n) L1_EXCLUDES(mu_) {
    MutexLock hold(mu_);
    if (now - start_ >= std::chrono::seconds(1)) {
      start_ = now;
      count_ = n;
    } else {
      count_ = n > UINT32_MAX - count_ ? UINT32_MAX : count_ + n;
    }
    return count_ <= kQueriesPerWindow;
  }

 private:
  Mutex mu_;
  Clock::time_point start_ L1_GUARDED_BY(mu_);
  std::uint32_t count_ L1_GUARDED_BY(mu_) = 0;
};

}  // namespace l1::node
