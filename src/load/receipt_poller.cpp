#include "load/receipt_poller.h"

#include <algorithm>

namespace l1::load {
namespace {

// With commits counted from the status, this many receipts a step (ten steps
// a second) are enough for the latency figures.
constexpr std::size_t kSamplesPerStep = 25;
// A walk stops after this many unfound receipts in a row past the newest
// found one: the rest are younger still.
constexpr int kMissRun = 16;
constexpr std::size_t kRequestsPerWalk = 2'000;
constexpr auto kWalkEvery = std::chrono::seconds(1);

}  // namespace

ReceiptPoller::ReceiptPoller(NodeClient& client, std::span<const SignedTx> signed_txs, const NodeStatus& base,
                             bool receipts, Counters& counters)
    : client_(client),
      signed_txs_(signed_txs),
      base_(base),
      receipts_(receipts),
      counters_(counters),
      top_height_(base.height),
      walked_height_(base.height) {}

void ReceiptPoller::note_height(std::uint64_t height, Clock::time_point now) {
  if (height <= top_height_) return;
  // Blocks up to `height` were first seen now.
  height_seen_.emplace(height, now);
  top_height_ = height;
  counters_.height.store(height, std::memory_order_relaxed);
}

Clock::time_point ReceiptPoller::commit_time(std::uint64_t height, Clock::time_point now) {
  note_height(height, now);
  auto it = height_seen_.lower_bound(height);
  return it == height_seen_.end() ? now : it->second;
}

void ReceiptPoller::set_committed(std::uint64_t committed, Clock::time_point at) {
  if (committed <= counters_.committed.load(std::memory_order_relaxed)) return;
  counters_.committed.store(committed, std::memory_order_relaxed);
  last_commit_ = std::max(last_commit_, at);
}

void ReceiptPoller::step(Clock::time_point now, const std::vector<Accepted>& accepted) {
  if (last_commit_ == Clock::time_point{}) last_commit_ = now;
  if (auto status = client_.status()) {
    note_height(status->height, now);
    counters_.pending.store(status->pending, std::memory_order_relaxed);
    if (base_.tx_count && status->tx_count && *status->tx_count > *base_.tx_count) {
      set_committed(*status->tx_count - *base_.tx_count, now);
    }
  }
  if (!receipts_) return;

  // Every accepted transfer when receipts are the only count, else an even
  // spread of at most kSamplesPerStep.
  const std::size_t stride =
      base_.tx_count ? std::max<std::size_t>(1, (accepted.size() + kSamplesPerStep - 1) / kSamplesPerStep) : 1;
  for (std::size_t i = 0; i < accepted.size(); i += stride) {
    waiting_.push_back({accepted[i].index, accepted[i].posted, next_order_ + i, false});
  }
  next_order_ += accepted.size();

  if (!waiting_.empty() && (top_height_ > walked_height_ || now - last_walk_ >= kWalkEvery)) walk(now);
}

void ReceiptPoller::walk(Clock::time_point now) {
  walked_height_ = top_height_;
  last_walk_ = now;
  std::size_t requests = 0;
  int misses = 0;
  for (Waiting& w : waiting_) {
    if (requests == kRequestsPerWalk) break;
    ++requests;
    auto r = client_.receipt(signed_txs_[w.index].id);
    if (!r) break;  // asked again on the next walk
    if (!r->found) {
      // Older than a found one: it missed its block and may still come.
      const bool straggler = w.order + 1 < newest_found_;
      if (!straggler && ++misses == kMissRun) break;
      continue;
    }
    w.found = true;
    misses = 0;
    newest_found_ = std::max(newest_found_, w.order + 1);
    const Clock::time_point committed_at = commit_time(r->height, Clock::now());
    latency_ms_.push_back(
        std::max(0.0, std::chrono::duration<double, std::milli>(committed_at - w.posted).count()));
    if (!r->ok) ++failed_receipts_;
    ++receipts_found_;
    if (!base_.tx_count) set_committed(receipts_found_, committed_at);
  }
  std::erase_if(waiting_, [](const Waiting& w) { return w.found; });
}

bool ReceiptPoller::caught_up(std::uint64_t accepted) const {
  return counters_.committed.load(std::memory_order_relaxed) >= accepted && waiting_.empty();
}

}  // namespace l1::load
