// State sync: a node with no blocks fetches a peer's newest checkpoint in
// chunks instead of replaying the chain from the genesis. Nothing a peer
// sends is trusted: the checkpoint's header must be decided by the validator
// set followed from this node's own genesis, every chunk must match the
// offer, and the rebuilt state must have the header's state root.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ledger/genesis/genesis.h"
#include "node/checkpoint.h"

namespace l1::node {

struct SyncedState {
  std::filesystem::path file;  // the checkpoint, in place in the checkpoint folder
  LoadedCheckpoint checkpoint;
};

// Asks every peer for its newest checkpoint and syncs from the highest offer
// that checks out, trying the next one when a peer fails: each failure is
// one line ("Dropped {peer} for state sync: {reason}."). None when no peer
// offered one or every offer failed; the node then catches up block by
// block. Progress lines give the size, the rate and the time left.
std::optional<SyncedState> sync_state(const std::vector<std::string>& peers, const ledger::GenesisState& genesis,
                                      const std::filesystem::path& data_folder);

}  // namespace l1::node
