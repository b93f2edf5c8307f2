// Chain and node questions answered in JSON from memory.
#include <nlohmann/json.hpp>

#include "api/handlers.h"
#include "ledger/records/amount.h"
#include "ledger/state/fixed_entries.h"
#include "ledger/genesis/genesis.h"
#include "ledger/staking/registry.h"
#include "node/driver.h"
#include "util/hex.h"

namespace l1::api {
namespace {

RouteOutcome answer(Response response) { return {std::move(response), std::nullopt}; }

nlohmann::json or_null(const std::optional<std::uint64_t>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

RouteOutcome get_status(node::NodeState& node, const RouteCall&) {
  const ledger::Registry registry = ledger::read_registry<ledger::Registry>(node.tip.state());
  std::uint64_t staked = 0;
  for (const ledger::ValidatorRecord& record : registry.validators) staked += record.stake;
  std::uint64_t unbonding = 0;
  for (const ledger::UnbondingEntry& entry : registry.unbonding) unbonding += entry.amount;
  const std::uint64_t supply = node.genesis_supply - registry.slashed;

  const validators::ValidatorSet& set = node.tip.validators();
  const std::optional<validators::ValidatorIndex> own = set.index_of(node.validator_key.policy);
  const bool started = node.machine.running() && node.machine.height() == node.tip.height() + 1;

  nlohmann::json status = {
      {"name", node.genesis.name},
      {"ticker", node.genesis.ticker},
      {"chain_id", node.genesis.chain_id},
      {"height", node.tip.height()},
      {"tip", to_hex(node.tip.hash())},
      {"state_root", to_hex(node.tip.state().root())},
      {"accounts", node.tip.state().size()},
      {"tx_count", node.index.tx_count()},
      {"pending", node.pool.size()},
      {"evidence", node.evidence.size()},
      {"commit_sigs", node.tip_commit ? node.tip_commit->commit.signatures.size() : 0},
      {"faucet", node.genesis.faucet_address.has_value()},
      {"burned", ledger::format_amount(registry.slashed)},
      {"supply", ledger::format_amount(supply)},
      {"supply_units", supply},
      {"staked", ledger::format_amount(staked)},
      {"staked_units", staked},
      {"unbonding", ledger::format_amount(unbonding)},
      {"avg_block_ms", or_null(node.index.average_block_ms())},
      {"role", own ? "validator" : "node"},
      {"validators", set.size()},
      {"validator_index", own ? nlohmann::json(*own) : nlohmann::json(nullptr)},
      {"round", started ? nlohmann::json(node.machine.round()) : nlohmann::json(nullptr)},
      {"peers", node.peers.size()},
  };
  return answer(json_answer(status));
}

RouteOutcome get_genesis(node::NodeState& node, const RouteCall&) {
  // The file's member order, compact.
  const nlohmann::ordered_json genesis = nlohmann::ordered_json::parse(ledger::genesis_json(node.genesis));
  Response response;
  response.body = genesis.dump();
  return answer(std::move(response));
}

}  // namespace l1::api
