// Chain and node questions answered in JSON from memory.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "api/handlers.h"
#include "api/json_forms.h"
#include "api/receipt_json.h"
#include "codec/encoding.h"
#include "crypto/auth_policy.h"
#include "ledger/execution/contract.h"
#include "ledger/state/account_entries.h"
#include "ledger/records/amount.h"
#include "ledger/state/fixed_entries.h"
#include "ledger/state/state_keys.h"
#include "ledger/genesis/genesis.h"
#include "ledger/staking/registry.h"
#include "ledger/staking/staking.h"
#include "node/driver.h"
#include "state/proof.h"
#include "util/hex.h"

namespace l1::api {
namespace {

// Read routes never relay anything, so the relay member stays empty.
RouteOutcome answer(Response response) { return {std::move(response), std::nullopt}; }

// JSON null where a value is absent.
nlohmann::json or_null(const std::optional<std::uint64_t>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// The unbonding parameter is in milliseconds; 86,400,000 is 24 × 60 × 60 × 1000, so 1,209,600,000
// ms shows as 14 days.
constexpr double kMsPerDay = 86'400'000.0;

double unbonding_days(const node::NodeState& node) {
  return static_cast<double>(node.tip.params().unbonding) / kMsPerDay;
}

}  // namespace

// Recomputed from the tip's registry on every call; nothing is cached between requests.
RouteOutcome get_status(const node::NodeState& node, const RouteCall&) {
  const ledger::Registry registry = ledger::read_registry<ledger::Registry>(node.tip.state());
  std::uint64_t staked = 0;
  // Sums every validator record, jailed ones included, unlike get_validators' total_stake.
  for (const ledger::ValidatorRecord& record : registry.validators) staked += record.stake;
  std::uint64_t unbonding = 0;
  for (const ledger::UnbondingEntry& entry : registry.unbonding) unbonding += entry.amount;
  // Supply is the genesis amount less everything slashed, which is also what "burned" reports.
  const std::uint64_t supply = node.genesis_supply - registry.slashed;

  const validators::ValidatorSet& set = node.tip.validators();
  const std::optional<validators::ValidatorIndex> own = set.index_of(node.validator_key.policy);
  // The round is shown only while the machine is working on the height right above the tip;
  // otherwise it is null.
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

RouteOutcome get_genesis(const node::NodeState& node, const RouteCall&) {
  // The file's member order, compact.
  const nlohmann::ordered_json genesis = nlohmann::ordered_json::parse(ledger::genesis_json(node.genesis));
  // Status 200 and the JSON content type come from Response's defaults.
  Response response;
  response.body = genesis.dump();
  return answer(std::move(response));
}

// Reports the committed nonce and key count from the tip state beside the values the pool expects
// next.
RouteOutcome get_account(const node::NodeState& node, const RouteCall& call) {
  auto address = crypto::parse_address(call.params[0]);
  if (!address) return answer(error_answer(400, address.error()));
  const ledger::Account account = ledger::read_account(node.tip.state(), *address);
  // An account without a policy counts as zero keys.
  const std::size_t keys = account.policy ? account.policy->keys.size() : 0;
  std::uint64_t next_nonce = account.nonce;
  std::size_t next_keys = keys;
  // When the pool holds an entry for this sender, its next nonce and policy replace the committed
  // ones in the next_* fields; otherwise they equal the committed values.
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

// The id must be exactly 32 bytes of hex; an unknown id answers 200 with found false rather than
// 404.
RouteOutcome get_receipt(const node::NodeState& node, const RouteCall& call) {
  const std::optional<Hash32> id = from_hex_fixed<32>(call.params[0]);
  if (!id) return answer(error_answer(400, "Transaction id must be 64 hex characters"));
  const std::optional<node::ReceiptEntry> entry = node.index.receipt(*id);
  if (!entry) return answer(json_answer({{"found", false}}));
  nlohmann::json receipt = receipt_json(entry->receipt);
  receipt["found"] = true;
  receipt["height"] = entry->height;
  return answer(json_answer(receipt));
}

RouteOutcome get_node(const node::NodeState& node, const RouteCall&) {
  // The node's record is matched by its validator policy, while removal is looked up by its
  // address in the tombstoned list.
  const ledger::Registry registry = ledger::read_registry<ledger::Registry>(node.tip.state());
  const node::NodeKey& key = node.validator_key;
  auto record = std::find_if(registry.validators.begin(), registry.validators.end(),
                             [&](const ledger::ValidatorRecord& r) { return r.key == key.policy; });
  const bool has_record = record != registry.validators.end();
  const bool removed =
      std::find(registry.tombstoned.begin(), registry.tombstoned.end(), key.address) != registry.tombstoned.end();
  // Stake and owner are null when the registry holds no record for this node; active means a
  // record that is not jailed.
  const nlohmann::json node_object = {
      {"validator_policy", to_hex(codec::encode(key.policy, "encode policy"))},
      {"validator_address", to_hex(key.address)},
      {"active", has_record && !record->jailed},
      {"jailed", has_record && record->jailed},
      {"removed", removed},
      {"stake", has_record ? nlohmann::json(ledger::format_amount(record->stake)) : nlohmann::json(nullptr)},
      {"owner", has_record ? nlohmann::json(to_hex(record->owner)) : nlohmann::json(nullptr)},
      {"min_stake", ledger::format_amount(node.tip.params().min_stake)},
  };
  // The unbonding period is attached in days as a float, apart from the object.
  return answer(json_answer_with_float(node_object, "unbonding_days", unbonding_days(node)));
}

RouteOutcome get_stake_proof(const node::NodeState& node, const RouteCall& call) {
  // Answers only requests the server marks local; any other caller gets 403.
  if (!call.request.local) return answer(error_answer(403, "Only the person running this node can stake behind it"));
  auto address = crypto::parse_address(call.params[0]);
  if (!address) return answer(error_answer(400, address.error()));
  const node::NodeKey& key = node.validator_key;
  // The proof is signed with the node's own keypairs over the chain id and the given address.
  const std::vector<crypto::IndexedSig> proof =
      ledger::make_stake_proof(node.tip.chain_id(), *address, *key.keypairs, key.policy);
  return answer(json_answer({{"proof", to_hex(codec::encode(proof, "encode stake proof"))}}));
}

// Shares are percentages of the stake of validators not jailed; jailed ones show 0.
RouteOutcome get_validators(const node::NodeState& node, const RouteCall&) {
  const ledger::Registry registry = ledger::read_registry<ledger::Registry>(node.tip.state());
  std::uint64_t active_stake = 0;
  for (const ledger::ValidatorRecord& r : registry.validators) {
    if (!r.jailed) active_stake += r.stake;
  }
  nlohmann::json list = nlohmann::json::array();
  for (std::size_t i = 0; i < registry.validators.size(); ++i) {
    const ledger::ValidatorRecord& r = registry.validators[i];
    const crypto::Address address = r.key.address();
    // Example: unjailed stakes 300 and 100 give shares 75 and 25. If every validator is jailed, no
    // division happens.
    const double share = r.jailed ? 0.0 : static_cast<double>(r.stake) * 100.0 / static_cast<double>(active_stake);
    list.push_back({
        {"number", i + 1},
        {"address", to_hex(address)},
        {"owner", to_hex(r.owner)},
        {"stake", ledger::format_amount(r.stake)},
        {"share", two_decimals(share)},
        {"jailed", r.jailed},
        {"missed", r.missed},
        {"this_node", address == node.validator_key.address},
    });
  }
  const nlohmann::json validators = {
      {"min_stake", ledger::format_amount(node.tip.params().min_stake)},
      {"max_missed_blocks", node.tip.params().max_missed_blocks},
      {"total_stake", ledger::format_amount(active_stake)},
      {"validators", std::move(list)},
      {"removed", registry.tombstoned.size()},
  };
  return answer(json_answer_with_float(validators, "unbonding_days", unbonding_days(node)));
}

RouteOutcome get_contract(const node::NodeState& node, const RouteCall& call) {
  auto address = crypto::parse_address(call.params[0]);
  if (!address) return answer(error_answer(400, address.error()));
  const state::StateTree& state = node.tip.state();
  // Whether a contract exists is judged only by code stored under its code key.
  const std::optional<ByteSpan> code = state.get(ledger::code_key(*address));
  return answer(json_answer({
      {"address", to_hex(*address)},
      {"exists", code.has_value()},
      {"code_size", code ? nlohmann::json(code->size()) : nlohmann::json(nullptr)},
      {"code_hash", code ? nlohmann::json(to_hex(ledger::code_id(*code))) : nlohmann::json(nullptr)},
      {"balance", ledger::format_amount(ledger::read_account(state, *address).balance)},
  }));
}

RouteOutcome get_unbonding(const node::NodeState& node, const RouteCall& call) {
  auto address = crypto::parse_address(call.params[0]);
  if (!address) return answer(error_answer(400, address.error()));
  const ledger::Registry registry = ledger::read_registry<ledger::Registry>(node.tip.state());
  nlohmann::json entries = nlohmann::json::array();
  // Keeps the order the registry holds the entries in; an address with none gets an empty array.
  for (const ledger::UnbondingEntry& e : registry.unbonding) {
    if (e.owner == *address) entries.push_back({{"amount", ledger::format_amount(e.amount)}, {"release_ms", e.release_ms}});
  }
  return answer(json_answer(entries));
}

// Bundles the tip's header, commit and validator set with a proof for the account key against the
// tip state, so a client can check the account on its own.
RouteOutcome get_proof(const node::NodeState& node, const RouteCall& call) {
  auto address = crypto::parse_address(call.params[0]);
  if (!address) return answer(error_answer(400, address.error()));
  // Before the first commit there is no signed header, so the route answers 404 instead of an
  // unproven state.
  if (!node.tip_commit) return answer(error_answer(404, "No blocks yet, so there is no signed state to prove against"));
  const node::TipCommit& tip = *node.tip_commit;
  const ledger::StateKey key = ledger::account_key(*address);
  const std::optional<ByteSpan> account = node.tip.state().get(key);
  return answer(json_answer({
      {"height", tip.header.height},
      {"header", to_hex(tip.header.encode())},
      {"commit", to_hex(tip.commit.encode())},
      {"validators", to_hex(tip.set.encode())},
      {"proof", to_hex(state::encode_proof(node.tip.state().prove(key)))},
      {"account", account ? to_hex(*account) : std::string()},
  }));
}

}  // namespace l1::api
