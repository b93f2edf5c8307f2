// Checkpoint files: the applied state at one height, with what is needed to
// go on from there without the blocks below it. A node restarts from its
// newest good checkpoint and replays only later blocks; a new node can sync
// one from a peer. Every byte loaded is checked: a whole-file hash against
// torn or damaged files, and the rebuilt state root against the header.
//
// Layout: 8-byte magic, 4-byte head length, the head, then every state entry
// (32-byte key, 4-byte length, value), then the BLAKE3 of all of that under
// "l1.checkpoint.file.v1".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ledger/records/block.h"
#include "node/validator_changes.h"
#include "state/state_tree.h"
#include "util/bytes.h"
#include "util/result.h"
#include "validators/commit.h"
#include "validators/validator_set.h"

namespace l1::node {

// Where a data folder keeps its checkpoints.
inline constexpr const char* kCheckpointFolder = "checkpoints";
// A node that synced its state keeps that checkpoint under this name too (a
// hard link): it holds no blocks below it, so it must outlive the folder.
inline constexpr const char* kSyncedBaseFile = "synced-state.bin";
// How many checkpoints a node keeps; older ones go once a new one is in place.
inline constexpr std::size_t kCheckpointsKept = 2;

// What a checkpoint says besides the state entries.
struct CheckpointHead {
  Hash32 genesis_hash{};
  ledger::Header header;  // of the block at the checkpoint's height
  validators::Commit commit;  // that decided it
  validators::ValidatorSet deciding_set;  // that made the commit
  std::vector<ValidatorChanges::Entry> changes;  // up to the height
  Bytes index_lengths;  // the chain index's lengths at the height, as the index encodes them
  std::uint64_t entry_count = 0;
  std::uint64_t entry_bytes = 0;  // of the encoded entries that follow the head

  std::uint64_t height() const { return header.height; }

  bool operator==(const CheckpointHead&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) {
    s(self.genesis_hash, self.header, self.commit, self.deciding_set, self.changes, self.index_lengths,
      self.entry_count, self.entry_bytes);
  }
};

// The file's bytes without the trailing hash: cheap enough to take while the
// state cannot change, so the slow part (hashing, writing, flushing) can run
// while later blocks apply. Sets head.entry_count and head.entry_bytes.
Bytes encode_checkpoint(CheckpointHead head, const state::StateTree& state);

// "checkpoint-{height:020}.bin": names sort by height.
std::string checkpoint_name(std::uint64_t height);

// Completes `body` (encode_checkpoint's) with its hash and puts it in place
// as `folder`/checkpoint_name(height): written to a temporary file, flushed,
// renamed, the folder flushed. Then removes all but the newest
// kCheckpointsKept checkpoints and any leftover temporary file. Answers the
// path. Errors carry the system's text.
Result<std::filesystem::path, std::string> store_checkpoint(const std::filesystem::path& folder, std::uint64_t height,
                                                            Bytes body);

// The checkpoint files of a folder, newest first (by the height in the name).
std::vector<std::pair<std::uint64_t, std::filesystem::path>> list_checkpoints(const std::filesystem::path& folder);

struct LoadedCheckpoint {
  CheckpointHead head;
  state::StateTree state;
  std::uint64_t file_bytes = 0;
};

// Reads a checkpoint whole and checks it: the file hash, that it belongs to
// the chain of `genesis_hash`, and that the rebuilt state's root is the one
// in its header. The error says in a few words why it cannot be used ("it is
// torn: ...", "it is damaged: ...", "it belongs to another chain", "its
// state does not match its header", or the system's text).
Result<LoadedCheckpoint, std::string> load_checkpoint(const std::filesystem::path& file, const Hash32& genesis_hash);

// The head alone, unchecked beyond its own encoding: for choosing among
// files and offering one to peers.
Result<CheckpointHead, std::string> read_checkpoint_head(const std::filesystem::path& file);

// The head of a checkpoint from the first bytes of its file (at least the
// magic, the length and the head). Error: "it is damaged: ..." or, when
// `bytes` ends before the head does, "the head is not complete".
Result<CheckpointHead, std::string> decode_checkpoint_head(ByteSpan bytes);

}  // namespace l1::node
