// The blocks after which the validator set changed, kept as a light client
// needs them: each with its header, its certificate and the registry proven
// under its state root. Proofs need the state of that very block, which the
// node holds only while the block is the tip, so each entry is encoded when
// the block is installed; entries are small and sets change rarely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ledger/records/block.h"
#include "ledger/state/chain_tip.h"
#include "state/state_tree.h"
#include "util/bytes.h"
#include "validators/commit.h"

namespace l1::node {

class ValidatorChanges {
 public:
  struct Entry {
    std::uint64_t height = 0;
    Bytes change;  // encoded light::SetChange

    template <class S, class Self>
    static void fields(S& s, Self& self) { s(self.height, self.change); }
  };

  // The genesis header and the genesis state, before any block.
  void start(const ledger::Header& genesis_header, const state::StateTree& genesis_state);

  // After `header` became the tip with this certificate: keeps it when the
  // set deciding the next height gives power differently from the one that
  // decided it.
  void note(const ledger::Header& header, const validators::Commit& commit, const ledger::ChainTip& tip);

  // The changes up to a checkpoint's height, as it stored them (in order).
  void restore(std::vector<Entry> entries) { entries_ = std::move(entries); }

  const Hash32& genesis_hash() const { return genesis_hash_; }
  const Bytes& genesis_start() const { return genesis_start_; }  // encoded light::GenesisStart
  const std::vector<Entry>& entries() const { return entries_; }
  // Position of the first entry above `height`.
  std::size_t first_after(std::uint64_t height) const;

 private:
  Hash32 genesis_hash_{};
  Bytes genesis_start_;
  std::vector<Entry> entries_;
};

}  // namespace l1::node
