// When checkpoints are written, writing them off the consensus path, and
// the checkpoint this node offers to peers that sync their state.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "node/index_file.h"
#include "util/bytes.h"
#include "util/mutex.h"
#include "util/result.h"

namespace l1::node {

// Chunks of a checkpoint file as peers fetch them; each is checked on arrival.
inline constexpr std::uint64_t kSyncChunkBytes = std::uint64_t{4} << 20;

// A checkpoint file with a hash per chunk: what a syncing peer checks its
// download against.
struct OfferedCheckpoint {
  std::filesystem::path file;
  std::uint64_t height = 0;
  Hash32 header_hash{};
  std::uint64_t size = 0;
  std::vector<Hash32> chunks;  // "l1.checkpoint.chunk.v1" hash of each kSyncChunkBytes piece
};

// Hash of one chunk, as offered and as checked.
Hash32 chunk_hash(ByteSpan chunk);

// Reads a checkpoint file and hashes its chunks. Errors carry why.
Result<OfferedCheckpoint, std::string> offer_checkpoint(const std::filesystem::path& file);

// Owned by the node state; the write runs on a thread of its own, which
// shares only the small block below with the node.
class CheckpointWriter {
 public:
  // `every` 0 turns writing off (the offer stays).
  void configure(std::filesystem::path folder, std::uint64_t every);
  std::uint64_t every() const { return every_; }
  const std::filesystem::path& folder() const { return folder_; }

  // The height of the newest checkpoint in place (loaded or written).
  void set_newest(std::uint64_t height) { shared_->newest.store(height); }
  std::uint64_t newest() const { return shared_->newest.load(); }

  // Whether a checkpoint should be taken at this tip: writing is on, no
  // write is running and the tip is `every` or more blocks past the newest.
  bool due(std::uint64_t tip_height) const;

  // Completes and stores `body` (encode_checkpoint's) on a thread of its own,
  // once `index` (the chain index up to the same height) is durable, then
  // offers it and says so on the console; a failure is said too and leaves
  // the older checkpoints in place.
  void write(Bytes body, std::uint64_t height, IndexSync index);

  // True while a write runs (tests wait on it).
  bool writing() const { return shared_->busy.load(); }

  // The checkpoint offered to peers; none until one is loaded or written.
  std::shared_ptr<const OfferedCheckpoint> offered() const;
  void offer(std::shared_ptr<const OfferedCheckpoint> checkpoint);
  // Hashes a checkpoint file's chunks on a thread of its own, then offers it.
  void offer_file(std::filesystem::path file);

 private:
  struct Shared {
    std::atomic<bool> busy{false};
    std::atomic<std::uint64_t> newest{0};
    Mutex mu;
    std::shared_ptr<const OfferedCheckpoint> offered L1_GUARDED_BY(mu);
  };
  std::filesystem::path folder_;
  std::uint64_t every_ = 0;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace l1::node
