// A chain built in the test process whose validator set changes: one owner
// account stakes behind new validator keys or tops them up, and every block
// is decided by all validators of the set in force at its height. Each block
// after which the set changes is kept as the change a node would serve.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "codec/encoding.h"
#include "crypto/account_keys.h"
#include "ledger/blocks/block_apply.h"
#include "ledger/blocks/block_builder.h"
#include "ledger/genesis/genesis.h"
#include "ledger/records/tx_signing.h"
#include "ledger/staking/staking.h"
#include "ledger/state/state_keys.h"
#include "light/light_client.h"
#include "util/hex.h"
#include "validators/vote.h"

namespace l1::light::testing {

inline crypto::AccountKeys keys_of(std::uint8_t kind, std::uint8_t n) {
  crypto::Seed seed{};
  seed[0] = kind;
  seed[1] = n;
  return crypto::account_keys(seed, false);
}

class LightChain {
 public:
  static constexpr ledger::Amount kStake = 1'000;

  // validator_kind picks the family of validator keys, so that two chains
  // can share a chain id but not their validators.
  explicit LightChain(std::uint32_t chain_id = 0x1000'0777, std::uint8_t validator_kind = 0x51)
      : kind_(validator_kind), owner_(keys_of(0x61, 0)) {
    validator_keys_.push_back(keys_of(kind_, 0));
    ledger::Genesis g;
    g.name = "Light";
    g.ticker = "LGT";
    g.chain_id = chain_id;
    g.rules.min_stake = kStake;
    ledger::ValidatorRecord record;
    record.key = validator_keys_[0].policy;
    record.stake = kStake;
    record.owner = owner_.address;
    g.validators = to_hex(codec::encode(std::vector<ledger::ValidatorRecord>{record}, "encode validators"));
    g.allocations.emplace_back(to_hex(owner_.address), 1'000'000'000'000);
    genesis_ = ledger::build_genesis(g).value();
    tip_.emplace(genesis_.tree, genesis_.params, chain_id, genesis_.header);
  }

  // A block where the owner stakes `amount` behind validator key n (new or not).
  void stake(std::uint8_t n, ledger::Amount amount) {
    while (validator_keys_.size() <= n) {
      validator_keys_.push_back(keys_of(kind_, static_cast<std::uint8_t>(validator_keys_.size())));
    }
    const crypto::AccountKeys& v = validator_keys_[n];
    ledger::Stake action{v.policy, amount,
                         ledger::make_stake_proof(chain_id(), owner_.address, v.keypairs, v.policy)};
    block({std::move(action)});
  }

  // A block with the given actions from the owner, decided by the whole set.
  void block(std::vector<ledger::Action> actions = {}) {
    std::vector<ledger::Transaction> txs;
    for (ledger::Action& action : actions) {
      ledger::TxBody body;
      body.chain_id = chain_id();
      body.from = owner_.address;
      body.nonce = nonce_;
      body.max_fee = 1'000'000;
      body.action = std::move(action);
      txs.push_back(ledger::sign_transaction(std::move(body), owner_,
                                             nonce_ == 0 ? ledger::RevealPolicy::kYes : ledger::RevealPolicy::kNo));
      ++nonce_;
    }
    std::vector<ledger::Candidate> candidates;
    for (const auto& tx : txs) candidates.push_back({&tx, nullptr});
    const validators::ValidatorSet deciding = tip_->validators();
    const std::uint64_t height = tip_->height() + 1;
    ledger::BuiltBlock built = ledger::build_block(*tip_, candidates, {}, last_commit_,
                                                   1'700'000'000'000 + height * 1000, deciding[0].policy.address());
    if (built.block.bodies.size() != txs.size()) std::abort();
    validators::Commit commit = sign(deciding, height, built.block.hash());
    if (!ledger::import_block(*tip_, built.block, commit)) std::abort();
    header_ = built.block.header;
    last_commit_ = commit;
    if (!same_voting_power(tip_->last_validators(), tip_->validators())) {
      changes_.push_back(SetChange{header_, commit, proven_registry()});
    }
  }

  // A commit for (height, hash) by every validator of `set` whose keys this chain holds.
  validators::Commit sign(const validators::ValidatorSet& set, std::uint64_t height, const Hash32& hash) const {
    validators::Commit commit;
    for (std::size_t i = 0; i < set.size(); ++i) {
      for (const crypto::AccountKeys& k : validator_keys_) {
        if (!(k.policy == set[i].policy)) continue;
        validators::Vote vote = validators::sign_vote(chain_id(), validators::VoteStep::kPrecommit, height, 0, hash,
                                                      static_cast<validators::ValidatorIndex>(i), k.keypairs, k.policy);
        commit.signatures.push_back({static_cast<validators::ValidatorIndex>(i), std::move(vote.signatures)});
      }
    }
    return commit;
  }

  ProvenRegistry proven_registry() const {
    const std::optional<ByteSpan> stored = tip_->state().get(ledger::registry_key());
    return ProvenRegistry{Bytes(stored->begin(), stored->end()), tip_->state().prove(ledger::registry_key())};
  }

  GenesisStart genesis_start() const {
    return GenesisStart{genesis_.header,
                        ProvenRegistry{codec::encode(genesis_.registry, "encode registry"),
                                       genesis_.tree.prove(ledger::registry_key())}};
  }

  std::uint32_t chain_id() const { return genesis_.header.chain_id; }
  const ledger::GenesisState& genesis() const { return genesis_; }
  const ledger::ChainTip& tip() const { return *tip_; }
  const ledger::Header& tip_header() const { return header_; }
  const validators::Commit& tip_commit() const { return last_commit_; }
  const std::vector<SetChange>& changes() const { return changes_; }
  const crypto::AccountKeys& owner() const { return owner_; }
  const crypto::AccountKeys& validator(std::size_t n) const { return validator_keys_.at(n); }

 private:
  std::uint8_t kind_;
  crypto::AccountKeys owner_;
  std::vector<crypto::AccountKeys> validator_keys_;
  ledger::GenesisState genesis_;
  std::optional<ledger::ChainTip> tip_;
  std::uint64_t nonce_ = 0;
  validators::Commit last_commit_;
  ledger::Header header_;
  std::vector<SetChange> changes_;
};

}  // namespace l1::light::testing
