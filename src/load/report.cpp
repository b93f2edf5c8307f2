/*
 * Formats a load run's figures as text: padded columns for the per-second table, fixed-decimal
 * numbers and rates for the closing summary, and a mutex-guarded tally of refusal texts that any
 * thread may add to and that the summary lists by count. second_line uses the same widths as
 * second_header, so changing one means changing the other or the columns stop lining up.
 * summary_lines only reads a finished LoadReport, whose latency_ms must already be sorted
 * ascending for percentile to be right.
 */
#include "load/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace l1::load {
namespace {

// Pads on the left to right-align; text already at or past the width comes back whole, so a wide
// number pushes the rest of its row to the right instead of being cut.
std::string right(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// The decimal count goes in as the %.* precision; snprintf stops at the 64-byte buffer, so the
// text is at most 63 characters.
std::string fixed(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

// A zero or negative span gives 0 instead of a division by zero.
double per_second(std::uint64_t count, double seconds) { return seconds > 0 ? count / seconds : 0; }

}  // namespace

void RefusalTally::add(const std::string& text) {
  MutexLock lock(mu_);
  ++counts_[text];
}

// Copies under the lock and sorts outside it, so adders wait only for the copy; the map is already
// ordered by text, and stable_sort keeps that order among equal counts, which is how ties come out
// by text.
std::vector<std::pair<std::string, std::uint64_t>> RefusalTally::by_count() const {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  {
    MutexLock lock(mu_);
    out.assign(counts_.begin(), counts_.end());
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

double percentile(std::span<const double> sorted, double p) {
  if (sorted.empty()) return 0;
  // Nearest rank is ceil(p/100 × n), clamped to 1..n and read 1-based. With 10 samples, p50 gives
  // rank 5 (the fifth sample) and p99 gives ceil(9.9) = 10 (the largest); p = 0 would give rank 0,
  // which is clamped to the first.
  auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

std::string second_header() {
  return right("sec", 5) + right("submitted", 11) + right("accepted", 10) + right("refused", 9) +
         right("committed", 11) + right("pool", 8) + right("height", 8);
}

std::string second_line(std::uint64_t second, std::uint64_t submitted, std::uint64_t accepted,
                        std::uint64_t refused, std::uint64_t committed, std::uint64_t pending,
                        std::uint64_t height) {
  return right(std::to_string(second), 5) + right(std::to_string(submitted), 11) +
         right(std::to_string(accepted), 10) + right(std::to_string(refused), 9) +
         right(std::to_string(committed), 11) + right(std::to_string(pending), 8) + right(std::to_string(height), 8);
}

std::vector<std::string> summary_lines(const LoadReport& r) {
  std::vector<std::string> lines;
  lines.push_back("submitted   " + std::to_string(r.submitted) + " requests: " + std::to_string(r.accepted) +
                  " accepted, " + std::to_string(r.refused) + " refused (a full pool is tried again)");
  // Shown only when something went unsent, so a clean run has no such line.
  if (r.dropped > 0 || r.unsent > 0) {
    lines.push_back("not sent    " + std::to_string(r.dropped) + " transfers given up after a refusal, " +
                    std::to_string(r.unsent) + " left when the time ran out");
  }
  lines.push_back("admission   " + fixed(per_second(r.accepted, r.submit_seconds), 1) + " tx/s accepted over " +
                  fixed(r.submit_seconds, 2) + " s of submitting");
  // Without receipts, commits and latency were not measured, so these lines are left out rather
  // than shown as zero.
  if (r.receipts) {
    lines.push_back("committed   " + fixed(per_second(r.committed, r.commit_seconds), 1) + " tx/s: " +
                    std::to_string(r.committed) + " of " + std::to_string(r.accepted) + " accepted in " +
                    fixed(r.commit_seconds, 2) + " s from the first submission");
    if (r.latency_ms.empty()) {
      lines.push_back("latency     no receipt seen");
    } else {
      lines.push_back("latency     p50 " + fixed(percentile(r.latency_ms, 50), 0) + " ms, p90 " +
                      fixed(percentile(r.latency_ms, 90), 0) + " ms, p99 " + fixed(percentile(r.latency_ms, 99), 0) +
                      " ms, submit to commit, over " + std::to_string(r.latency_ms.size()) + " receipts");
    }
    if (r.failed_receipts > 0) {
      lines.push_back("failed      " + std::to_string(r.failed_receipts) + " receipts say the transfer failed");
    }
  }
  if (r.refusals.empty()) {
    lines.push_back("refusals    none");
  } else {
    lines.push_back("refusals");
    // Counts are right-aligned in ten columns, in by_count's order.
    for (const auto& [text, count] : r.refusals) lines.push_back(right(std::to_string(count), 10) + "  " + text);
  }
  return lines;
}

}  // namespace l1::load
