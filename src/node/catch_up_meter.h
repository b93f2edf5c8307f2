// Progress of a node that is far behind its peers: one console line at most
// every two seconds with the heights, the speed and the time left. Shared
// by the peer threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "node/node_state.h"
#include "util/mutex.h"

namespace l1::node {

// A node further behind its best peer than this reports its progress.
inline constexpr std::uint64_t kCatchUpReportGap = 200;

class CatchUpMeter {
 public:
  // A peer thread saw its own height and a peer's. Answers the progress line
  // to print, when one is due: more than kCatchUpReportGap blocks behind the
  // best peer seen so far, and two seconds since the last line (the first
  // comes once the catch-up has gained that many blocks or run two
  // seconds, so that there is a speed to show).
  std::optional<std::string> observe(std::uint64_t own_height, std::uint64_t peer_height, Clock::time_point now)
      L1_EXCLUDES(mu_);

  // How far the node is behind the best peer seen so far (0 when ahead).
  std::uint64_t lag() const L1_EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  std::uint64_t best_ L1_GUARDED_BY(mu_) = 0;
  std::uint64_t own_ L1_GUARDED_BY(mu_) = 0;
  // Where the current catch-up started, and the last line.
  bool behind_ L1_GUARDED_BY(mu_) = false;
  bool reported_ L1_GUARDED_BY(mu_) = false;
  std::uint64_t start_height_ L1_GUARDED_BY(mu_) = 0;
  Clock::time_point start_time_ L1_GUARDED_BY(mu_);
  Clock::time_point last_line_ L1_GUARDED_BY(mu_);
};

// "42 s", "3 min 5 s", "2 h 10 min": a time left, rounded up.
std::string duration_text(double seconds);

// "Catching up: block {own} of {peer}, {rate} blocks/s, about {eta} left."
std::string catch_up_line(std::uint64_t own_height, std::uint64_t peer_height, double blocks_per_second);

}  // namespace l1::node
