/*
 * Turns the heights that peer threads report into an occasional catch-up progress line. observe
 * keeps, under one mutex, the best peer height seen, the node's own height and where the current
 * catch-up began. It opens a catch-up silently once the gap exceeds kCatchUpReportGap, then builds
 * lines through catch_up_line and duration_text, using the speed measured since that start. lag
 * reads the same shared heights.
 */
#include "node/catch_up_meter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace l1::node {
namespace {

constexpr std::chrono::seconds kLineSpacing{2};

}  // namespace

std::string duration_text(double seconds) {
  // Rounding up means 59.2 s shows as "1 min 0 s". Hours drop the seconds, so 3725 s shows as "1 h
  // 2 min".
  const auto whole = static_cast<std::uint64_t>(std::ceil(seconds));
  if (whole < 60) return std::to_string(whole) + " s";
  if (whole < 3600) return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
  return std::to_string(whole / 3600) + " h " + std::to_string(whole % 3600 / 60) + " min";
}

std::string catch_up_line(std::uint64_t own_height, std::uint64_t peer_height, double blocks_per_second) {
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.1f", blocks_per_second);
  std::string line = "Catching up: block " + std::to_string(own_height) + " of " + std::to_string(peer_height) +
                     ", " + rate + " blocks/s, about ";
  // A node at or above the peer shows 0 blocks left instead of a wrapped unsigned difference.
  const std::uint64_t left = peer_height > own_height ? peer_height - own_height : 0;
  // With no measured speed, dividing would give infinity, so the time left is shown as unknown.
  line += blocks_per_second > 0 ? duration_text(static_cast<double>(left) / blocks_per_second) : std::string("? s");
  line += " left.";
  return line;
}

std::optional<std::string> CatchUpMeter::observe(std::uint64_t own_height, std::uint64_t peer_height,
                                                 Clock::time_point now) {
  MutexLock hold(mu_);
  // best_ only grows, so a report from a lagging peer cannot hide a better peer seen earlier.
  best_ = std::max(best_, peer_height);
  own_ = own_height;
  if (best_ <= own_height || best_ - own_height <= kCatchUpReportGap) {
    behind_ = false;
    return std::nullopt;
  }
  // The first observation behind only records where the catch-up starts, because no speed can be
  // shown yet.
  if (!behind_) {
    behind_ = true;
    reported_ = false;
    start_height_ = own_height;
    start_time_ = now;
    last_line_ = now;
    return std::nullopt;
  }
  // The first line once a batch is in (or two seconds passed), so that a
  // speed can be shown; then one every two seconds.
  const bool batch_in = own_height >= start_height_ + kCatchUpReportGap;
  // With a start at 1000 and a gap of 200, the first line comes once the node reaches 1200 or two
  // seconds pass; after that, a line comes only every two seconds.
  if (now - last_line_ < kLineSpacing && (reported_ || !batch_in)) return std::nullopt;
  reported_ = true;
  last_line_ = now;
  const double seconds = std::chrono::duration<double>(now - start_time_).count();
  // If the node's height is below the start, the gain counts as 0, which avoids an unsigned wrap.
  const double gained = own_height > start_height_ ? static_cast<double>(own_height - start_height_) : 0.0;
  return catch_up_line(own_height, best_, seconds > 0 ? gained / seconds : 0.0);
}

std::uint64_t CatchUpMeter::lag() const {
  MutexLock hold(mu_);
  return best_ > own_ ? best_ - own_ : 0;
}

}  // namespace l1::node
