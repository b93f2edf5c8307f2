// Proof that a validator signed two different votes for one height, round
// and step.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "codec/encoding.h"
#include "crypto/auth_policy.h"
#include "crypto/signature.h"
#include "validators/vote.h"

namespace l1::ledger {

// A vote as evidence carries it: no validator index.
struct EvidenceVote {
  validators::VoteStep step = validators::VoteStep::kPrevote;
  std::uint64_t height = 0;
  std::uint32_t round = 0;
  std::optional<Hash32> block;
  std::vector<crypto::IndexedSig> signatures;

  static EvidenceVote from(const validators::Vote& vote);

  bool operator==(const EvidenceVote&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) {
    s(codec::byte_enum(self.step, validators::vote_step_byte_valid), self.height, self.round, self.block,
      self.signatures);
  }
};

struct Evidence {
  crypto::Address validator{};
  EvidenceVote first;
  EvidenceVote second;

  bool operator==(const Evidence&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.validator, self.first, self.second); }

  // hash under "l1.evidence.v1" of the encoding.
  Hash32 hash() const;
};

}  // namespace l1::ledger
