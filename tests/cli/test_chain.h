// A one-validator chain built in the test process: the blocks a node of a
// network made by new-network would decide, with their certificates, ready
// to be written to blocks.bin or posted to /api/block.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "codec/encoding.h"
#include "crypto/account_keys.h"
#include "ledger/blocks/block_apply.h"
#include "ledger/blocks/block_builder.h"
#include "ledger/genesis/genesis.h"
#include "ledger/records/tx_signing.h"
#include "node/node_key.h"
#include "util/bytes.h"
#include "util/hex.h"
#include "validators/vote.h"

namespace l1::cli::testing {

class TestChain {
 public:
  // The network's genesis and its single validator's seed file; transfers
  // are signed by the founder seed when one is given.
  TestChain(const std::filesystem::path& genesis_file, const std::filesystem::path& validator_seed_file,
            std::optional<std::filesystem::path> founder_seed_file = std::nullopt)
      : genesis_(load_genesis(genesis_file)),
        built_(ledger::build_genesis(genesis_).value()),
        tip_(built_.tree, built_.params, genesis_.chain_id, built_.header),
        validator_(node::NodeKey::from_seed(**node::read_seed_file(validator_seed_file))) {
    if (founder_seed_file) {
      founder_.emplace(crypto::account_keys(**node::read_seed_file(*founder_seed_file), false));
    }
  }

  // The next block with `transfers` founder transfers of 1 unit to itself,
  // applied here; answers its record payload (block then commit).
  Bytes next(std::size_t transfers = 0) {
    std::vector<ledger::Transaction> txs;
    for (std::size_t i = 0; i < transfers; ++i) {
      ledger::TxBody body;
      body.chain_id = genesis_.chain_id;
      body.from = founder_->address;
      body.nonce = nonce_;
      body.max_fee = 1'000'000;
      body.action = ledger::Transfer{founder_->address, 1};
      txs.push_back(ledger::sign_transaction(std::move(body), *founder_,
                                             nonce_ == 0 ? ledger::RevealPolicy::kYes : ledger::RevealPolicy::kNo));
      ++nonce_;
    }
    std::vector<ledger::Candidate> candidates;
    for (const auto& tx : txs) candidates.push_back({&tx, nullptr});
    const std::uint64_t height = tip_.height() + 1;
    ledger::BuiltBlock built =
        ledger::build_block(tip_, candidates, {}, last_commit_, 1'700'000'000'000 + height * 1000, validator_.address);
    validators::Vote precommit = validators::sign_vote(genesis_.chain_id, validators::VoteStep::kPrecommit, height, 0,
                                                       built.block.hash(), 0, *validator_.keypairs, validator_.policy);
    validators::Commit commit;
    commit.signatures.push_back(validators::CommitSig{0, std::move(precommit.signatures)});
    if (!ledger::import_block(tip_, built.block, commit)) std::abort();
    Bytes payload;
    codec::encode_into(payload, built.block, "encode block");
    codec::encode_into(payload, commit, "encode commit");
    last_commit_ = std::move(commit);
    return payload;
  }

  // A block log record: 4-byte little-endian length, then the payload.
  static Bytes record(const Bytes& payload) {
    Bytes out;
    const auto n = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
  }

  const ledger::ChainTip& tip() const { return tip_; }
  const Hash32& genesis_hash() const { return built_.hash; }

 private:
  static ledger::Genesis load_genesis(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ledger::parse_genesis_json(text).value();
  }

  ledger::Genesis genesis_;
  ledger::GenesisState built_;
  ledger::ChainTip tip_;
  node::NodeKey validator_;
  std::optional<crypto::AccountKeys> founder_;
  std::uint64_t nonce_ = 0;
  validators::Commit last_commit_;
};

}  // namespace l1::cli::testing
