// Blocks: the header every validator signs for, and the body it commits to.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/encoding.h"
#include "crypto/auth_policy.h"
#include "ledger/records/evidence.h"
#include "ledger/records/transaction.h"
#include "validators/commit.h"

namespace l1::ledger {

inline constexpr std::uint32_t kGenesisVersion = 2;
inline constexpr std::uint32_t kBlockVersion = 3;  // blocks built by this software
inline constexpr std::size_t kMaxBlockEvidence = 16;

struct Header {
  std::uint32_t version = kBlockVersion;
  std::uint32_t chain_id = 0;
  std::uint64_t height = 0;
  Hash32 parent{};
  std::uint64_t timestamp = 0;  // milliseconds since the Unix epoch
  crypto::Address proposer{};
  Hash32 last_commit{};
  Hash32 evidence_root{};
  Hash32 tx_root{};
  Hash32 witness_root{};
  Hash32 state_root{};

  bool operator==(const Header&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) {
    s(self.version, self.chain_id, self.height, self.parent, self.timestamp, self.proposer, self.last_commit,
      self.evidence_root, self.tx_root, self.witness_root, self.state_root);
  }

  Bytes encode() const;  // stops with "encode header"
  // The block hash: hash under "l1.block.header.v1" of the encoding.
  Hash32 hash() const;
};

struct Block {
  Header header;
  validators::Commit last_commit;  // decided the previous block; empty after genesis
  std::vector<Evidence> evidence;
  std::vector<TxBody> bodies;
  std::vector<Witness> witnesses;  // one per body, same order

  bool operator==(const Block&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) {
    s(self.header, self.last_commit, self.evidence, self.bodies, self.witnesses);
  }

  Hash32 hash() const { return header.hash(); }
  Hash32 evidence_root() const;
  Hash32 tx_root() const;
  Hash32 witness_root() const;

  // Witness count, last-commit hash, evidence, tx and witness roots all
  // match the header (in that order). No signature or state is looked at.
  bool structure_ok() const;
};

// A decided block as stored and sent: the block and the commit that decided it.
struct DecidedBlock {
  Block block;
  validators::Commit commit;

  bool operator==(const DecidedBlock&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.block, self.commit); }
};

}  // namespace l1::ledger
