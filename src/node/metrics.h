// The node's figures in the Prometheus text format, for the optional
// metrics port.
#pragma once

#include <cstdint>
#include <string>

#include "node/node_state.h"

namespace l1::node {

// Figures the node state does not hold itself.
struct OutsideFigures {
  std::uint64_t start_height = 0;  // the tip when the node started
  std::uint64_t peers_reachable = 0;
  std::uint64_t catch_up_lag = 0;  // blocks behind the best peer
};

// Height, round, pool size, peers, blocks committed since start-up,
// transactions admitted and refused by reason, catch-up lag.
std::string metrics_text(const NodeState& node, const OutsideFigures& outside);

}  // namespace l1::node
