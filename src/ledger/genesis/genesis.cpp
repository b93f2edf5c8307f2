/*
 * Turns a parsed genesis file into the starting state. Validators are decoded and checked,
 * allocation addresses are parsed and the total supply is bounded to u64. Accounts, registry and
 * parameters are then written into the tree, whose root goes into the genesis header.
 */
#include "ledger/genesis/genesis.h"

#include <cmath>
#include <limits>

#include "codec/encoding.h"
#include "ledger/records/account.h"
#include "ledger/state/account_entries.h"
#include "ledger/state/fixed_entries.h"
#include "util/hex.h"

namespace l1::ledger {
namespace {

constexpr std::string_view kUnreadableValidators = "genesis.json has an unreadable validator list";

// Truncating conversion that saturates at both ends; NaN gives 0.
template <class T>
T saturating_cast(double v) {
  // One test catches zero, negatives and NaN, since every comparison with NaN is false.
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

}  // namespace

Params params_from_rules(const Rules& rules) {
  Params p;
  p.min_stake = rules.min_stake;
  // Days are scaled by 86,400,000 per day: 14 days gives 1,209,600,000.
  p.unbonding = saturating_cast<std::uint64_t>(rules.unbonding_days * 86'400'000.0);
  p.max_missed_blocks = rules.max_missed_blocks;
  // Percent becomes hundredths: 5 gives 500, 0.25 gives 25.
  p.double_sign_slash = saturating_cast<std::uint32_t>(rules.double_sign_slash_percent * 100.0);
  p.max_block_txs = rules.max_block_txs;
  return p;
}

std::string encode_genesis_validators(const std::vector<ValidatorRecord>& records) {
  return to_hex(codec::encode(records, "encode validators"));
}

Result<std::vector<ValidatorRecord>, std::string> decode_genesis_validators(std::string_view hex) {
  auto bytes = from_hex(hex);
  if (!bytes) return Err{std::string(kUnreadableValidators)};
  auto records = codec::decode<std::vector<ValidatorRecord>>(*bytes);
  if (!records) return Err{std::string(kUnreadableValidators)};
  // Every record must be fit for the set, jailed ones too: Rejoin puts them
  // there unchecked. And at least one must start in it.
  validators::ValidatorSet all;
  for (const ValidatorRecord& r : *records) all.validators.push_back({r.key, r.stake, r.priority});
  Registry registry;
  registry.validators = *records;
  // Any rule failure here reports the same message as unreadable hex or an undecodable list.
  if (all.problem() || validator_set_of(registry).problem()) return Err{std::string(kUnreadableValidators)};
  return std::move(records).value();
}

Result<GenesisState, std::string> build_genesis(const Genesis& genesis) {
  auto records = decode_genesis_validators(genesis.validators);
  if (!records) return Err{records.error()};

  std::vector<std::pair<crypto::Address, Amount>> allocations;
  allocations.reserve(genesis.allocations.size());
  for (const auto& [text, amount] : genesis.allocations) {
    auto address = crypto::parse_address(text);
    if (!address) return Err{address.error()};
    allocations.emplace_back(*address, amount);
  }

  // Supply sums every allocation and every validator stake before anything is stored. An overflow
  // therefore returns before any state is built.
  Amount supply = 0;
  auto add = [&supply](Amount a) {
    if (a > std::numeric_limits<Amount>::max() - supply) return false;
    supply += a;
    return true;
  };
  for (const auto& [address, amount] : allocations) {
    if (!add(amount)) return Err{std::string("genesis supply exceeds u64")};
  }
  for (const ValidatorRecord& r : *records) {
    if (!add(r.stake)) return Err{std::string("genesis supply exceeds u64")};
  }

  GenesisState out;
  for (const auto& [address, amount] : allocations) {
    Account account;
    account.balance = amount;
    store_account(out.tree, address, account);
  }
  out.registry.validators = std::move(records).value();
  write_registry(out.tree, out.registry);
  out.params = params_from_rules(genesis.rules);
  write_params(out.tree, out.params);

  out.header.version = kGenesisVersion;
  out.header.chain_id = genesis.chain_id;
  // The root is taken only after the registry and params are written, so it covers every genesis
  // entry. The hash comes from the finished header.
  out.header.state_root = out.tree.root();
  out.hash = out.header.hash();
  out.validator_set = validator_set_of(out.registry);
  return out;
}

}  // namespace l1::ledger
