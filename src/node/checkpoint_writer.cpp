/*
 * Writes checkpoints on detached threads and keeps the checkpoint this node offers to syncing
 * peers. write marks the writer busy, and its thread makes the index durable, stores the file,
 * offers it as chunk hashes and then records the new height. Each thread holds its own reference
 * to Shared, which keeps the busy flag, the newest height and the mutex-guarded offer, so that
 * state outlives the writer object. due reads the busy flag and the newest height to decide when
 * the next write may start.
 */
#include "node/checkpoint_writer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <utility>

#include "codec/hash.h"
#include "node/checkpoint.h"
#include "node/console_line.h"
#include "node/file_io.h"
#include "util/fatal.h"

namespace l1::node {
namespace {

// Decimal megabytes: 2500000 bytes gives "2.5 MB".
std::string megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

}  // namespace

// The same tagged hash is used both to offer a chunk and to check it.
Hash32 chunk_hash(ByteSpan chunk) { return codec::hash(codec::Tag::kCheckpointChunk, chunk); }

// The head is read first, so a file that is not a checkpoint fails before the whole file is read
// into memory.
Result<OfferedCheckpoint, std::string> offer_checkpoint(const std::filesystem::path& file) {
  auto head = read_checkpoint_head(file);
  if (!head) return Err{head.error()};
  bool created = false;
  auto opened = open_or_create(file, O_RDONLY, created);
  if (!opened) return Err{opened.error()};
  auto bytes = read_to_end(*opened);
  ::close(*opened);
  if (!bytes) return Err{bytes.error()};
  OfferedCheckpoint offered;
  offered.file = file;
  offered.height = head->height();
  offered.header_hash = head->header.hash();
  offered.size = bytes->size();
  // A 9 MiB file gives three chunk hashes, the last one over 1 MiB.
  for (std::uint64_t at = 0; at < bytes->size(); at += kSyncChunkBytes) {
    const std::uint64_t n = std::min<std::uint64_t>(kSyncChunkBytes, bytes->size() - at);
    offered.chunks.push_back(chunk_hash(ByteSpan(*bytes).subspan(at, n)));
  }
  return offered;
}

void CheckpointWriter::configure(std::filesystem::path folder, std::uint64_t every) {
  folder_ = std::move(folder);
  every_ = every;
}

bool CheckpointWriter::due(std::uint64_t tip_height) const {
  // With newest 1000 and every 500, a checkpoint is due from height 1500; every_ 0 is never due.
  return every_ != 0 && !shared_->busy.load() && tip_height >= shared_->newest.load() + every_;
}

void CheckpointWriter::write(Bytes body, std::uint64_t height, IndexSync index) {
  // busy is set before the thread starts, so a due() call right after returns false; the thread
  // clears it on both the failure and the success path.
  shared_->busy.store(true);
  // The lambda holds its own copy of shared_ and the folder and takes the body, so it depends on
  // nothing the writer owns.
  auto work = [shared = shared_, folder = folder_, body = std::move(body), height, index = std::move(index)]() mutable {
    ::pthread_setname_np(::pthread_self(), "checkpoint");
    const auto start = std::chrono::steady_clock::now();
    // The checkpoint names the index up to its height: that much must be on disk first.
    Result<std::filesystem::path, std::string> stored = Err{std::string()};
    if (auto synced = index.run(); !synced) {
      stored = Err{"cannot flush the chain index (" + synced.error() + ")"};
    } else {
      stored = store_checkpoint(folder, height, std::move(body));
    }
    // After a failure newest stays as it was, so a checkpoint is due again at the next block.
    if (!stored) {
      print_error_line("Could not write the checkpoint at height " + std::to_string(height) + ": " + stored.error());
      shared->busy.store(false);
      return;
    }
    // If offering fails, the file still counts as written: newest moves on and the earlier offer
    // stays.
    auto offered = offer_checkpoint(*stored);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (offered) {
      char took[32];
      std::snprintf(took, sizeof took, "%.1f", seconds);
      print_line("Checkpoint at height " + std::to_string(height) + " written (" + megabytes(offered->size) +
                 ") in " + took + " s.");
      // The mutex is held only for swapping the pointer.
      MutexLock hold(shared->mu);
      shared->offered = std::make_shared<const OfferedCheckpoint>(std::move(*offered));
    }
    // newest is stored before busy is cleared, both sequentially consistent, so due() never sees
    // the old height once busy is false.
    shared->newest.store(height);
    shared->busy.store(false);
  };
  try {
    // The detached thread keeps Shared alive through its own reference.
    std::thread(std::move(work)).detach();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

void CheckpointWriter::offer_file(std::filesystem::path file) {
  auto work = [shared = shared_, file = std::move(file)] {
    ::pthread_setname_np(::pthread_self(), "checkpoint");
    auto offered = offer_checkpoint(file);
    if (!offered) return;
    MutexLock hold(shared->mu);
    // A checkpoint written meanwhile is newer.
    if (shared->offered && shared->offered->height >= offered->height) return;
    shared->offered = std::make_shared<const OfferedCheckpoint>(std::move(*offered));
  };
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

// The caller gets its own reference, so its checkpoint stays valid when a newer one replaces it.
std::shared_ptr<const OfferedCheckpoint> CheckpointWriter::offered() const {
  MutexLock hold(shared_->mu);
  return shared_->offered;
}

// Unlike offer_file, this replaces the offer whatever its height.
void CheckpointWriter::offer(std::shared_ptr<const OfferedCheckpoint> checkpoint) {
  MutexLock hold(shared_->mu);
  shared_->offered = std::move(checkpoint);
}

}  // namespace l1::node
