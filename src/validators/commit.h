// Commit certificates: the precommit signatures of more than two thirds of
// the power for one block in one round, checkable without the votes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codec/encoding.h"
#include "validators/validator_set.h"
#include "validators/vote.h"
#include "crypto/signature.h"
#include "util/bytes.h"

namespace l1::validators {

// One validator's precommit signatures.
struct CommitSig {
  ValidatorIndex validator = 0;
  std::vector<crypto::IndexedSig> signatures;

  bool operator==(const CommitSig&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.validator, self.signatures); }
};

struct Commit {
  std::uint32_t round = 0;            // the round in which the block was decided
  std::vector<CommitSig> signatures;  // strictly increasing validator order

  // An over-long list stops the process ("encode commit").
  Bytes encode() const;
  // hash under "l1.block.last-commit.v1" of the encoding.
  Hash32 hash() const;

  bool operator==(const Commit&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.round, self.signatures); }
};

// Why a commit is refused, with the entry at fault.
struct CommitFault {
  enum class Kind : std::uint8_t {
    kOrder,             // validator not above the previous entry's (includes repeats)
    kUnknownValidator,  // validator index not in the set
    kSignatureShape,    // count differs from the threshold, or key indexes not increasing and in range
    kNoQuorum,          // entry = number of entries
    kSignature,         // a signature does not verify
  };
  Kind kind = Kind::kOrder;
  std::size_t entry = 0;

  bool operator==(const CommitFault&) const = default;
};

// The checks of verify_commit, cheapest first so that a commit without a
// quorum costs no signature verification: entry order and indexes, then each
// entry's signature shape, then the quorum, then every signature (in
// parallel). Within a stage the first entry in order is reported, whatever
// the scheduling.
std::optional<CommitFault> check_commit(const ValidatorSet& set, ChainId chain_id, std::uint64_t height,
                                        const Hash32& block, const Commit& commit);

// True when the commit proves that more than two thirds of the set's power
// precommitted `block` at `height` in the commit's round.
bool verify_commit(const ValidatorSet& set, ChainId chain_id, std::uint64_t height, const Hash32& block,
                   const Commit& commit);

// The commit of a block decided in `round`: one entry per validator that
// precommitted `block` in that round (the first such vote of each), sorted by
// validator. Other votes in `precommits` are ignored.
Commit build_commit(std::uint32_t round, std::span<const Vote> precommits, const Hash32& block);

}  // namespace l1::validators
