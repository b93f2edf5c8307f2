#include "node/metrics.h"

#include <string_view>

#include "ledger/records/tx_error.h"

namespace l1::node {
namespace {

void figure(std::string& out, std::string_view name, std::string_view type, std::string_view help,
            std::uint64_t value) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
  out.append(name).append(" ").append(std::to_string(value)).append("\n");
}

void labelled(std::string& out, std::string_view name, std::string_view reason, std::uint64_t value) {
  out.append(name).append("{reason=\"").append(reason).append("\"} ").append(std::to_string(value)).append("\n");
}

}  // namespace

std::string metrics_text(const NodeState& node, const OutsideFigures& outside) {
  std::string out;
  out.reserve(4096);
  const bool started = node.machine.running() && node.machine.height() == node.tip.height() + 1;
  figure(out, "l1_height", "gauge", "Height of the latest block.", node.tip.height());
  figure(out, "l1_round", "gauge", "Consensus round of the height being decided (0 when none is).",
         started ? node.machine.round() : 0);
  figure(out, "l1_pool_transactions", "gauge", "Transactions waiting in the pool.", node.pool.size());
  figure(out, "l1_pool_bytes", "gauge", "Encoded size of the waiting transactions.", node.pool.total_bytes());
  figure(out, "l1_pending_evidence", "gauge", "Double-signing proofs waiting for a block.", node.evidence.size());
  figure(out, "l1_peers", "gauge", "Peers in the peer list.", node.peers.size());
  figure(out, "l1_peers_reachable", "gauge", "Peers whose last synchronisation pass succeeded.",
         outside.peers_reachable);
  figure(out, "l1_blocks_committed_total", "counter", "Blocks committed since the node started.",
         node.tip.height() - outside.start_height);
  figure(out, "l1_transactions_admitted_total", "counter", "Transactions admitted to the pool.",
         node.submissions.admitted);
  figure(out, "l1_catch_up_lag_blocks", "gauge", "Blocks behind the best peer seen.", outside.catch_up_lag);

  constexpr std::string_view kRefused = "l1_transactions_refused_total";
  out.append("# HELP l1_transactions_refused_total Transactions the pool refused, by reason.\n");
  out.append("# TYPE l1_transactions_refused_total counter\n");
  labelled(out, kRefused, "PoolFull", node.submissions.pool_full);
  labelled(out, kRefused, "TooLarge", node.submissions.too_large);
  for (std::size_t k = 0; k < ledger::kTxErrorKinds; ++k) {
    const auto kind = static_cast<ledger::TxErrorKind>(k);
    // A transaction too large for the pool is counted above.
    if (kind == ledger::TxErrorKind::kTooLarge) continue;
    labelled(out, kRefused, ledger::tx_error_name(kind), node.submissions.refused[k]);
  }
  return out;
}

}  // namespace l1::node
