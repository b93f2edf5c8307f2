// The API handlers the routing table names, grouped by the file that holds them.
#pragma once

#include "api/router.h"

namespace l1::api {

// Node-to-node exchange, answered in the canonical encoding (node_routes.cpp).
RouteOutcome get_raw_block(const node::NodeState& node, const RouteCall& call);
RouteOutcome get_commit(const node::NodeState& node, const RouteCall& call);
RouteOutcome get_evidence(const node::NodeState& node, const RouteCall& call);
RouteOutcome get_consensus(const node::NodeState& node, const RouteCall& call);
RouteOutcome post_block(node::NodeState& node, const RouteCall& call);
RouteOutcome post_commit(node::NodeState& node, const RouteCall& call);
RouteOutcome post_evidence(node::NodeState& node, const RouteCall& call);
RouteOutcome post_consensus(node::NodeState& node, const RouteCall& call);
// The body of POST /api/consensus, decoded; needs no node lock.
Result<std::vector<node::ReceivedMessage>, Response> read_consensus_body(ByteSpan body);

// Transactions in and the feed (tx_routes.cpp).
RouteOutcome post_tx(node::NodeState& node, const RouteCall& call);
RouteOutcome post_tx_relay(node::NodeState& node, const RouteCall& call);
RouteOutcome get_txs(const node::NodeState& node, const RouteCall& call);

// Test coins (faucet_routes.cpp).
RouteOutcome post_faucet(node::NodeState& node, const RouteCall& call);
RouteOutcome post_faucet_direct(node::NodeState& node, const RouteCall& call);

// Chain and node questions in JSON (read_api.cpp).
RouteOutcome get_status(const node::NodeState& node, const RouteCall& call);
RouteOutcome get_genesis(const node::NodeState& node, const RouteCall& call);
RouteOutcome get_account(const node::NodeState& node, const RouteCall& call);
RouteOutcome get_receipt(const node::NodeState& node, const RouteCall& call);
RouteOutcome get_node(const node::NodeState& node, const RouteCall& call);
RouteOutcome get_stake_proof(const node::NodeState& node, const RouteCall& call);
RouteOutcome get_validators(const node::NodeState& node, const RouteCall& call);
RouteOutcome get_contract(const node::NodeState& node, const RouteCall& call);
RouteOutcome get_unbonding(const node::NodeState& node, const RouteCall& call);
RouteOutcome get_proof(const node::NodeState& node, const RouteCall& call);

// Readiness (health_routes.cpp).
RouteOutcome get_health(const node::NodeState& node, const RouteCall& call);

// Validator-set changes for light clients (light_routes.cpp).
RouteOutcome get_validator_changes(const node::NodeState& node, const RouteCall& call);

// The newest checkpoint for nodes that sync their state (checkpoint_routes.cpp).
RouteOutcome get_checkpoint_manifest(const node::NodeState& node, const RouteCall& call);
RouteOutcome get_checkpoint_chunk(const node::NodeState& node, const RouteCall& call);

// Read-only contract queries under the query window (query_routes.cpp).
RouteOutcome post_query(const node::NodeState& node, const RouteCall& call);
RouteOutcome post_queries(const node::NodeState& node, const RouteCall& call);

// The explorer (explorer.cpp).
RouteOutcome get_address_transactions(const node::NodeState& node, const RouteCall& call);
RouteOutcome get_tx_detail(const node::NodeState& node, const RouteCall& call);
RouteOutcome get_block_detail(const node::NodeState& node, const RouteCall& call);
RouteOutcome get_search(const node::NodeState& node, const RouteCall& call);
RouteOutcome get_address(const node::NodeState& node, const RouteCall& call);
RouteOutcome get_fees(const node::NodeState& node, const RouteCall& call);
RouteOutcome get_blocks(const node::NodeState& node, const RouteCall& call);
RouteOutcome get_events(const node::NodeState& node, const RouteCall& call);
RouteOutcome get_pending(const node::NodeState& node, const RouteCall& call);
RouteOutcome get_contracts(const node::NodeState& node, const RouteCall& call);
RouteOutcome get_transactions(const node::NodeState& node, const RouteCall& call);

// The exchange indexer (exchange.cpp).
RouteOutcome get_dex_pair(const node::NodeState& node, const RouteCall& call);
RouteOutcome get_dex_asset(const node::NodeState& node, const RouteCall& call);
RouteOutcome get_dex_events(const node::NodeState& node, const RouteCall& call);
RouteOutcome get_dex_totals(const node::NodeState& node, const RouteCall& call);
RouteOutcome get_dex_latest_block(const node::NodeState& node, const RouteCall& call);

}  // namespace l1::api
