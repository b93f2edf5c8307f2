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
// The body of POST /api/consensus, decoded; needs no node lock.
Result<std::vector<node::ReceivedMessage>, Response> read_consensus_body(ByteSpan body);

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
RouteOutcome get_node(node::NodeState& node, const RouteCall& call);
RouteOutcome get_stake_proof(node::NodeState& node, const RouteCall& call);
RouteOutcome get_validators(node::NodeState& node, const RouteCall& call);
RouteOutcome get_contract(node::NodeState& node, const RouteCall& call);
RouteOutcome get_unbonding(node::NodeState& node, const RouteCall& call);
RouteOutcome get_proof(node::NodeState& node, const RouteCall& call);

// Readiness (health_routes.cpp).
RouteOutcome get_health(node::NodeState& node, const RouteCall& call);

// Validator-set changes for light clients (light_routes.cpp).
RouteOutcome get_validator_changes(node::NodeState& node, const RouteCall& call);

// The newest checkpoint for nodes that sync their state (checkpoint_routes.cpp).
RouteOutcome get_checkpoint_manifest(node::NodeState& node, const RouteCall& call);
RouteOutcome get_checkpoint_chunk(node::NodeState& node, const RouteCall& call);

// Read-only contract queries under the query window (query_routes.cpp).
RouteOutcome post_query(node::NodeState& node, const RouteCall& call);
RouteOutcome post_queries(node::NodeState& node, const RouteCall& call);

// The explorer (explorer.cpp).
RouteOutcome get_address_transactions(node::NodeState& node, const RouteCall& call);
RouteOutcome get_tx_detail(node::NodeState& node, const RouteCall& call);
RouteOutcome get_block_detail(node::NodeState& node, const RouteCall& call);
RouteOutcome get_search(node::NodeState& node, const RouteCall& call);
RouteOutcome get_address(node::NodeState& node, const RouteCall& call);
RouteOutcome get_fees(node::NodeState& node, const RouteCall& call);
RouteOutcome get_blocks(node::NodeState& node, const RouteCall& call);
RouteOutcome get_events(node::NodeState& node, const RouteCall& call);
RouteOutcome get_pending(node::NodeState& node, const RouteCall& call);
RouteOutcome get_contracts(node::NodeState& node, const RouteCall& call);
RouteOutcome get_transactions(node::NodeState& node, const RouteCall& call);

// The exchange indexer (exchange.cpp).
RouteOutcome get_dex_pair(node::NodeState& node, const RouteCall& call);
RouteOutcome get_dex_asset(node::NodeState& node, const RouteCall& call);
RouteOutcome get_dex_events(node::NodeState& node, const RouteCall& call);
RouteOutcome get_dex_totals(node::NodeState& node, const RouteCall& call);
RouteOutcome get_dex_latest_block(node::NodeState& node, const RouteCall& call);

}  // namespace l1::api
