// A node state on a chain made in code, for handler tests without sockets:
// validator 0 decides every block alone; funded accounts sign transactions;
// requests go straight to the router.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/router.h"
#include "api/temp_folder.h"
#include "codec/encoding.h"
#include "crypto/account_keys.h"
#include "ledger/blocks/block_builder.h"
#include "ledger/genesis/genesis.h"
#include "ledger/records/tx_signing.h"
#include "ledger/staking/registry.h"
#include "node/chain_index.h"
#include "node/chain_store.h"
#include "node/node_key.h"
#include "node/startup.h"
#include "util/hex.h"
#include "validators/vote.h"

namespace l1::api::testing {

// The seed is zero except for its two leading bytes, so distinct (kind, n) pairs give distinct
// keys. The fixture uses kind 0x11 for accounts and 0x77 for the validator.
inline crypto::Seed seed_of(std::uint8_t kind, std::uint8_t n) {
  crypto::Seed seed{};
  seed[0] = kind;
  seed[1] = n;
  return seed;
}

// The keys of the fixture's funded account i.
inline crypto::AccountKeys fixture_account(std::size_t i) {
  // The index is cut to one byte, so accounts i and i + 256 share a seed.
  return crypto::account_keys(seed_of(0x11, static_cast<std::uint8_t>(i)), false);
}

// Reads the whole file from L1_CONTRACTS_DIR. A file that cannot be opened yields empty Bytes
// rather than an error.
inline Bytes read_contract(const std::string& name) {
  std::ifstream in(std::string(L1_CONTRACTS_DIR) + "/" + name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct ApiNodeOptions {
  std::size_t accounts = 2;
  ledger::Amount balance = 1'000'000'000'000;  // a million coins each
  // Extra registry records after validator 0 (which decides the blocks).
  std::vector<ledger::ValidatorRecord> more_validators;
};

class ApiNode {
 public:
  // Builds a genesis with one validator and the funded accounts, writes it and the validator seed
  // into a temporary data folder, then opens a node from that folder. Both files must be written
  // before open_data_folder reads them.
  explicit ApiNode(ApiNodeOptions options = {}) {
    ::unsetenv("L1_VALIDATOR_SECRET");
    const crypto::Seed validator_seed = seed_of(0x77, 0);
    validator_ = node::NodeKey::from_seed(validator_seed);
    for (std::size_t i = 0; i < options.accounts; ++i) {
      accounts_.push_back(fixture_account(i));
      nonces_.push_back(0);
    }
    genesis_.name = "Testnet";
    genesis_.ticker = "TST";
    genesis_.chain_id = 4242;
    ledger::ValidatorRecord record;
    record.key = validator_.policy;
    // The minimum stake under the genesis's default rules.
    record.stake = genesis_.rules.min_stake;
    // The owner is account 0, or the validator's own address when the fixture has no accounts.
    record.owner = accounts_.empty() ? validator_.address : accounts_[0].address;
    std::vector<ledger::ValidatorRecord> records{record};
    records.insert(records.end(), options.more_validators.begin(), options.more_validators.end());
    // Genesis stores the validator list as the hex of its codec encoding, with validator 0 first.
    genesis_.validators = to_hex(codec::encode(records, "encode validators"));
    for (const auto& a : accounts_) genesis_.allocations.emplace_back(to_hex(a.address), options.balance);
    folder_.write("genesis.json", ledger::genesis_json(genesis_));
    folder_.write("validator-secret.hex", to_hex(validator_seed));
    node::NodeOptions node_options;
    node_options.data_folder = folder_.path();
    auto opened = node::open_data_folder(node_options);
    // A constructor cannot return the error, so the failure is recorded first and then the process
    // stops; later tests in the binary do not run.
    if (!opened) {
      ADD_FAILURE() << opened.error();
      std::abort();
    }
    node_ = std::move(*opened);
  }

  node::NodeState& node() { return *node_; }
  const std::filesystem::path& folder() const { return folder_.path(); }
  const ledger::Genesis& genesis() const { return genesis_; }
  const node::NodeKey& validator() const { return validator_; }
  const crypto::AccountKeys& account(std::size_t i) const { return accounts_[i]; }
  std::string address(std::size_t i) const { return to_hex(accounts_[i].address); }

  // Account i's next transaction (its policy revealed on the first).
  ledger::Transaction sign(std::size_t i, ledger::Action action, ledger::Amount max_fee = 1'000'000) {
    ledger::TxBody body;
    body.chain_id = genesis_.chain_id;
    body.from = accounts_[i].address;
    // The nonce advances when a transaction is signed, not when it is committed. Every signed
    // transaction is therefore expected to be committed, in signing order.
    body.nonce = nonces_[i]++;
    body.max_fee = max_fee;
    body.action = std::move(action);
    return ledger::sign_transaction(std::move(body), accounts_[i],
                                    body.nonce == 0 ? ledger::RevealPolicy::kYes : ledger::RevealPolicy::kNo);
  }

  // Decides and commits the next block with these transactions (all must go
  // in) at `time_ms` (at least one past the tip's); answers its receipts.
  std::vector<ledger::Receipt> commit(const std::vector<ledger::Transaction>& txs, std::uint64_t time_ms = 0) {
    node::NodeState& n = *node_;
    std::vector<ledger::Candidate> candidates;
    // The candidates point at the caller's transactions, which live for the whole call.
    for (const auto& tx : txs) candidates.push_back({&tx, nullptr});
    // The previous block's commit, or an empty commit for the first block.
    const validators::Commit last = n.tip_commit ? n.tip_commit->commit : validators::Commit{};
    // By default the block is timed one second after the tip; a tip at 1'700'000'002'000 gives
    // 1'700'000'003'000.
    const std::uint64_t proposed = time_ms != 0 ? time_ms : n.tip.timestamp() + 1000;
    ledger::BuiltBlock built = ledger::build_block(n.tip, candidates, {}, last, proposed, validator_.address);
    // front() is evaluated only when the check fails, that is, when refused is not empty.
    EXPECT_TRUE(built.refused.empty()) << built.refused.front().error.text();
    const std::uint64_t height = n.tip.height() + 1;
    // A single round-0 precommit from validator 0 makes up the whole commit, since validator 0
    // alone decides every block.
    validators::Vote vote = validators::sign_vote(genesis_.chain_id, validators::VoteStep::kPrecommit, height, 0,
                                                  built.block.hash(), 0, *validator_.keypairs, validator_.policy);
    validators::Commit commit{0, {validators::CommitSig{0, std::move(vote.signatures)}}};
    auto done = node::commit_block(n, built.block, std::move(commit), node::Clock::now());
    EXPECT_TRUE(done.ok()) << (done.ok() ? "" : done.error());
    // receipts_ grows by one for each block committed here. receipts_[h - 1] holds block h's
    // receipts only when every block came through commit().
    receipts_.push_back(built.receipts);
    return built.receipts;
  }

  // Puts in the node the index that a node which synced its state at
  // `height` keeps: nothing at or below it. Written to index.bin in the
  // data folder above the base the whole chain has there, and reopened.
  void keep_index_above(std::uint64_t height) {
    node::NodeState& n = *node_;
    // Replays block h from the block log into an index, using the tip's last validator set for
    // every height, so this fits only while that set has not changed. A failing ASSERT inside
    // returns from the lambda alone.
    auto install = [&](node::ChainIndex& index, std::uint64_t h) {
      auto decided = codec::decode<ledger::DecidedBlock>(n.block_log.read(h).value());
      ASSERT_TRUE(decided.ok());
      index.install(decided->block, decided->commit, n.tip.last_validators(), receipts_.at(h - 1));
    };
    // An in-memory index of heights 1 to height, kept only for its lengths, which become the
    // file's base.
    node::ChainIndex below;
    for (std::uint64_t h = 1; h <= height; ++h) install(below, h);
    const std::filesystem::path file = folder_.path() / "index.bin";
    {
      // The enclosing scope ends the life of above before the same file is opened again below.
      auto above = node::ChainIndex::create(file, below.lengths());
      ASSERT_TRUE(above.ok()) << above.error();
      for (std::uint64_t h = height + 1; h <= n.tip.height(); ++h) install(*above, h);
    }
    // Opened at the tip's height, so the reopened index holds heights height + 1 up to the tip.
    auto reopened = node::ChainIndex::open(file, n.tip.height());
    ASSERT_TRUE(reopened.ok()) << reopened.error();
    n.index = std::move(*reopened);
  }

  // One transaction in a block of its own; its receipt.
  ledger::Receipt commit_one(std::size_t i, ledger::Action action, std::uint64_t time_ms = 0) {
    // at(0) throws if the block came back without receipts.
    return commit({sign(i, std::move(action))}, time_ms).at(0);
  }

  Response request(std::string_view method, std::string_view target, std::string_view body = {},
                   node::Clock::time_point now = node::Clock::now(), bool local = true) {
    // Splits at the first '?': the path is what comes before it and the query what comes after;
    // with no '?' the query is empty. The views point into target, which is used only during this
    // call.
    const std::size_t question = target.find('?');
    RequestFacts facts;
    facts.method = method;
    facts.path = target.substr(0, question);
    facts.query = question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
    facts.body = body;
    facts.local = local;
    // Calls the router directly, with no socket; local defaults to true.
    return route_api(*node_, facts, now).response;
  }
  Response get(std::string_view target) { return request("GET", target); }
  nlohmann::json get_json(std::string_view target) {
    const Response r = get(target);
    // A non-200 answer is recorded but still parsed, so a body that is not JSON throws from parse.
    EXPECT_EQ(r.status, 200) << target << ": " << r.body;
    return nlohmann::json::parse(r.body);
  }

 private:
  // Declared first, so it is destroyed last, after the node that uses its files.
  TempFolder folder_;
  ledger::Genesis genesis_;
  node::NodeKey validator_;
  std::vector<crypto::AccountKeys> accounts_;
  std::vector<std::uint64_t> nonces_;
  std::vector<std::vector<ledger::Receipt>> receipts_;  // of height i + 1
  // node() dereferences this without a check.
  std::unique_ptr<node::NodeState> node_;
};

}  // namespace l1::api::testing
