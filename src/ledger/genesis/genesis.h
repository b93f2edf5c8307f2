// The genesis file: chain identity, rules, first validators and balances;
// and the genesis state, header and starting tip built from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ledger/records/block.h"
#include "ledger/records/params.h"
#include "ledger/staking/registry.h"
#include "state/state_tree.h"
#include "util/result.h"
#include "validators/validator_set.h"

namespace l1::ledger {

struct Rules {
  std::uint64_t min_stake = 10'000'000'000;
  double unbonding_days = 14;
  std::uint32_t max_missed_blocks = 200;
  double double_sign_slash_percent = 5;
  std::uint32_t max_block_txs = 2000;

  bool operator==(const Rules&) const = default;
};

Params params_from_rules(const Rules& rules);

struct Genesis {
  std::string name;
  std::string ticker;
  std::uint32_t chain_id = 0;
  Rules rules;
  std::string validators;  // hex of the encoded ValidatorRecord list
  std::vector<std::pair<std::string, std::uint64_t>> allocations;  // address text, smallest units
  std::optional<std::string> faucet_address;

  bool operator==(const Genesis&) const = default;
};

// Reads a genesis file's JSON. Errors carry the reader's message, e.g.
// "missing field `rules`", "duplicate field `name`", "invalid length 3,
// expected 2".
Result<Genesis, std::string> parse_genesis_json(std::string_view text);

// Pretty JSON, two-space indentation, keys in file order.
std::string genesis_json(const Genesis& genesis);

// The file's form of the first validators: hex of their encoded list.
std::string encode_genesis_validators(const std::vector<ValidatorRecord>& records);

// The validator records of the file, or "genesis.json has an unreadable
// validator list". Every record, jailed or not, must pass the validator-set
// rules as one list, and at least one must not be jailed.
Result<std::vector<ValidatorRecord>, std::string> decode_genesis_validators(std::string_view hex);

// The genesis state and the chain's starting point.
struct GenesisState {
  state::StateTree tree;
  Params params;
  Registry registry;
  validators::ValidatorSet validator_set;
  Header header;  // version 2, height 0
  Hash32 hash{};  // the genesis block hash
};

// Checks the file (validators, allocation addresses, total supply) and builds
// the state: allocations in file order (zero ones stored too), the registry,
// the parameters.
Result<GenesisState, std::string> build_genesis(const Genesis& genesis);

}  // namespace l1::ledger
