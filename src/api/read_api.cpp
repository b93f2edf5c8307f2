// Chain and node questions answered in JSON from memory.
#include <nlohmann/json.hpp>

#include "api/handlers.h"
#include "api/receipt_json.h"
#include "crypto/auth_policy.h"
#include "ledger/state/account_entries.h"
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

RouteOutcome get_account(node::NodeState& node, const RouteCall& call) {
  auto address = crypto::parse_address(call.params[0]);
  if (!address) return answer(error_answer(400, address.error()));
  const ledger::Account account = ledger::read_account(node.tip.state(), *address);
  const std::size_t keys = account.policy ? account.policy->keys.size() : 0;
  std::uint64_t next_nonce = account.nonce;
  std::size_t next_keys = keys;
  if (const node::SenderEntry* sender = node.pool.sender(*address)) {
    next_nonce = sender->next_nonce;
    next_keys = sender->policy ? sender->policy->keys.size() : 0;
  }
  return answer(json_answer({
      {"address", to_hex(*address)},
      {"balance", ledger::format_amount(account.balance)},
      {"nonce", account.nonce},
      {"keys", keys},
      {"next_nonce", next_nonce},
      {"next_keys", next_keys},
  }));
}

RouteOutcome get_receipt(node::NodeState& node, const RouteCall& call) {
  const std::optional<Hash32> id = from_hex_fixed<32>(call.params[0]);
  if (!id) return answer(error_answer(400, "Transaction id must be 64 hex characters"));
  const node::ReceiptEntry* entry = node.index.receipt(*id);
  if (!entry) return answer(json_answer({{"found", false}}));
  nlohmann::json receipt = receipt_json(entry->receipt);
  receipt["found"] = true;
  receipt["height"] = entry->height;
  return answer(json_answer(receipt));
}

}  // namespace l1::api
