// The API handlers the routing table names, grouped by the file that holds them.
#pragma once

#include "api/router.h"

namespace l1::api {

// Node-to-node exchange, answered in the canonical encoding (node_routes.cpp).
RouteOutcome get_raw_block(node::NodeState& node, const RouteCall& call);
RouteOutcome get_commit(node::NodeState& node, const RouteCall& call);
RouteOutcome get_evidence(node::NodeState& node, const RouteCall& call);
RouteOutcome get_consensus(node::NodeState& node, const RouteCall& call);
RouteOutcome post_block(node::NodeState& node, const RouteCall& call);
RouteOutcome post_commit(node::NodeState& node, const RouteCall& call);
RouteOutcome post_evidence(node::NodeState& node, const RouteCall& call);
RouteOutcome post_consensus(node::NodeState& node, const RouteCall& call);

// Transactions in and the feed (tx_routes.cpp).
RouteOutcome post_tx(node::NodeState& node, const RouteCall& call);
RouteOutcome post_tx_relay(node::NodeState& node, const RouteCall& call);
RouteOutcome get_txs(node::NodeState& node, const RouteCall& call);

// Test coins (faucet_routes.cpp).
RouteOutcome post_faucet(node::NodeState& node, const RouteCall& call);
RouteOutcome post_faucet_direct(node::NodeState& node, const RouteCall& call);

// Chain and node questions in JSON (read_api.cpp).
RouteOutcome get_status(node::NodeState& node, const RouteCall& call);
RouteOutcome get_genesis(node::NodeState& node, const RouteCall& call);
RouteOutcome get_account(node::NodeState& node, const RouteCall& call);
RouteOutcome get_receipt(node::NodeState& node, const RouteCall& call);

}  // namespace l1::api
