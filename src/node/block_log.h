// The block log, blocks.bin: one record (4-byte little-endian length, then
// the block followed by its commit) per decided height, from height 1 up, or
// from just above the height whose state a new node synced. It also carries
// the lock that keeps a second node off the data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "util/bytes.h"
#include "util/result.h"

namespace l1::node {

// Where a record's payload lies: `offset` is just past its length field.
struct BlockLocation {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;

  bool operator==(const BlockLocation&) const = default;
};

// A record whose length field is larger is never accepted on reading.
inline constexpr std::uint32_t kMaxBlockRecord = 8'388'608;

// An API error: 404 "No such block" or 500 "Could not read the block from disk".
struct StoredBlockError {
  std::uint16_t status = 0;
  std::string message;

  bool operator==(const StoredBlockError&) const = default;
};

// An exclusive, non-blocking flock on the data folder itself, taken before
// anything in the folder is touched (blocks.bin may still be set aside
// then, so the lock cannot live on it alone). Held while the object lives.
class FolderLock {
 public:
  FolderLock() = default;
  // Error: "another node is already running on {}" (`folder` as given),
  // whatever kept the lock from being taken.
  static Result<FolderLock, std::string> take(const std::filesystem::path& folder);

  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Not thread-safe: every call runs under the node lock.
class BlockLog {
 public:
  // Opens `file` for reading and writing (created if missing, mode 0666
  // before the umask; a new file is made durable by flushing its folder too)
  // and takes an exclusive non-blocking flock, held for the life of the
  // object, as is `folder_lock`. Errors: "cannot open block log: {}" (system
  // error), "another node is already running on {}" (`data_folder` as given).
  static Result<BlockLog, std::string> open(const std::filesystem::path& file,
                                            const std::filesystem::path& data_folder,
                                            FolderLock folder_lock = FolderLock());

  // Called once per complete record, in height order, with its payload; an
  // error text ends the replay and is returned unchanged.
  using ReplayStep = std::function<Result<void, std::string>(ByteSpan payload)>;

  // The log starts just above `height` (a node that synced its state there
  // holds no earlier block). Before scan().
  void set_base(std::uint64_t height);
  std::uint64_t base() const { return base_; }

  // Finds every complete record by its length field alone, so read() works
  // before anything is replayed. What a torn append leaves (1 to 3 bytes of a
  // length field, or a record within the length limit that runs past the
  // end) is left out, and cut off by replay(). A length field above
  // kMaxBlockRecord is no torn append (append never writes one), so it
  // fails: "block log is corrupt at height {}: the length field at byte {}
  // says {} bytes, over the 8 MiB limit". Other errors: "cannot read the
  // block log ({})" when reading fails for any reason but an early end of
  // file. Called at most once; replay() calls it when it was not.
  Result<void, std::string> scan();

  // Feeds each complete record above height `after` to `step`, in order,
  // then cuts off what a torn append left; then end() equals the file size.
  // When `step` fails or the scan fails nothing is cut. Other errors: the
  // system's text when cutting fails, or reading fails as in scan(). Called
  // once, before any append.
  Result<void, std::string> replay(const ReplayStep& step, std::uint64_t after = 0);

  // Appends one record at end() and flushes its data to disk, then indexes
  // it. A failure stops the process ("cannot write the block log ({}); is the
  // disk full?"): memory never runs ahead of the disk. A payload over
  // kMaxBlockRecord, which replay would cut off with all that follows, also
  // stops the process, before anything is written.
  void append(ByteSpan payload);

  // The payload of record `height`; 404 also for heights at or below the base.
  Result<Bytes, StoredBlockError> read(std::uint64_t height) const;

  std::uint64_t height() const { return base_ + index_.size(); }
  // The offset just past the last complete record.
  std::uint64_t end() const { return end_; }
  // Entry k belongs to height base() + k + 1.
  const std::vector<BlockLocation>& index() const { return index_; }

  BlockLog(BlockLog&& other) noexcept;
  BlockLog& operator=(BlockLog&& other) noexcept;
  BlockLog(const BlockLog&) = delete;
  BlockLog& operator=(const BlockLog&) = delete;
  ~BlockLog();

 private:
  BlockLog(int fd, FolderLock folder_lock) : fd_(fd), folder_lock_(std::move(folder_lock)) {}

  int fd_ = -1;
  FolderLock folder_lock_;
  bool scanned_ = false;
  bool replayed_ = false;
  std::uint64_t base_ = 0;
  std::uint64_t end_ = 0;
  std::uint64_t file_size_ = 0;
  std::vector<BlockLocation> index_;
};

}  // namespace l1::node
