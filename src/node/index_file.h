// The chain index file (index.bin in the data folder): a header naming the
// index's base, then one record per installed block in height order: a
// 4-byte little-endian payload length, the payload (an IndexRecord) and the
// first 8 bytes of its check hash (over length and payload). Appends are
// plain writes; only flush() forces them to the disk, so after a crash the
// file may end anywhere after its last flush.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "node/index_record.h"
#include "util/bytes.h"
#include "util/result.h"

namespace l1::node {

// A length field above this is no torn append (append never writes one).
inline constexpr std::uint32_t kMaxIndexRecord = 1u << 28;

// A second handle on an index file, so that what was written so far can be
// made durable from another thread, off the node lock.
class IndexSync {
 public:
  IndexSync() = default;
  explicit IndexSync(int fd) : fd_(fd) {}
  IndexSync(IndexSync&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  IndexSync& operator=(IndexSync&&) = delete;
  IndexSync(const IndexSync&) = delete;
  ~IndexSync();

  // A data flush; nothing for an index in memory. Errors carry the system's text.
  Result<void, std::string> run() const;

 private:
  int fd_ = -1;
};

// Not thread-safe: every call runs under the node lock. A default-made
// file is detached: append() and flush() are then not to be called.
class IndexFile {
 public:
  IndexFile() = default;

  // Replaces whatever `file` held with a header naming `base`, flushed with
  // its folder. Error: "cannot create the chain index: {}".
  static Result<IndexFile, std::string> create(const std::filesystem::path& file, const IndexBase& base);

  // Opens `file` and reads its header into `base`. Errors: "cannot open the
  // chain index: {}", "cannot read the chain index ({})", "the chain index
  // has no valid header".
  static Result<IndexFile, std::string> open(const std::filesystem::path& file, IndexBase& base);

  // Takes one record's payload; false when it does not make sense.
  using RecordStep = std::function<bool(ByteSpan payload)>;

  // Reads the first `count` records in bulk, checks each one's hash and
  // hands its payload to `step`, then cuts the file after them (with a data
  // flush when it held more). Heights in the errors count from
  // `first_height`: "the chain index ends at height {}" (whole records run
  // out), "the chain index is torn at height {}" (one stops short), "the
  // chain index is corrupt at height {}" (a length over the limit, a hash
  // that differs, or `step` refusing it), "cannot read the chain index
  // ({})", "cannot cut the chain index: {}". Called once, before any append.
  Result<void, std::string> load(std::uint64_t first_height, std::uint64_t count, const RecordStep& step);

  // The buffer to encode the next record's payload into, after its
  // length field; append() then frames and writes it.
  Bytes& start_record();
  // Writes the record started last at the end of the file. A failure stops
  // the process ("cannot write the chain index ({}); is the disk full?"), as
  // does a payload over kMaxIndexRecord.
  void append();
  // A data flush; a failure stops the process ("cannot flush the chain
  // index ({})").
  void flush();

  bool attached() const { return fd_ >= 0; }
  // For a flush of what is written by now, later and elsewhere.
  IndexSync sync_later() const;

  IndexFile(IndexFile&& other) noexcept;
  IndexFile& operator=(IndexFile&& other) noexcept;
  IndexFile(const IndexFile&) = delete;
  IndexFile& operator=(const IndexFile&) = delete;
  ~IndexFile();

 private:
  explicit IndexFile(int fd) : fd_(fd) {}

  int fd_ = -1;
  std::uint64_t end_ = 0;  // just past the last whole record
  Bytes frame_;
};

}  // namespace l1::node
