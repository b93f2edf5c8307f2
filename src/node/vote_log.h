// The vote log, wal.bin: the consensus messages this node signed for the
// height being decided, each as a record (4-byte little-endian length, then
// the encoded message), so that a restart re-sends them instead of signing
// different ones. Emptied when a block is committed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "consensus/message.h"
#include "util/bytes.h"
#include "util/result.h"

namespace l1::node {

// Not thread-safe: every call runs under the node lock.
class VoteLog {
 public:
  // Opens `file` for reading and appending (created if missing, mode 0666
  // before the umask, its folder flushed when new) and reads all of it for
  // load(). Errors: "cannot open {}: {}", "cannot read {}: {}" (the path, the
  // system error).
  static Result<VoteLog, std::string> open(const std::filesystem::path& file);

  // The decodable messages of `height` among the records read at open, in
  // file order. Records are split from the start while 4 bytes remain, up to
  // the first one that runs past the end; that incomplete tail is then cut
  // off the file, so that later appends stay visible to a later load (a
  // validator crashing twice in one height must find its first vote again).
  // A complete record that does not decode fails the load, and nothing is
  // cut: "{path} is corrupt at byte {}: the record does not decode". Call
  // once, before any append or reset; the bytes read at open are dropped. A
  // failed cut stops the process ("cannot cut the vote log ({})").
  Result<std::vector<consensus::Message>, std::string> load(std::uint64_t height);

  // Writes the message's record and flushes its data to disk; only then may
  // the caller let the message leave the node. Answers the encoded message
  // (without the length). A failure stops the process ("cannot write the
  // vote log ({}); is the disk full?").
  Bytes append(const consensus::Message& message);

  // Cuts the file to length 0; later appends land at the start. A failure
  // stops the process ("cannot reset the vote log ({})").
  void reset();

  VoteLog(VoteLog&& other) noexcept;
  VoteLog& operator=(VoteLog&& other) noexcept;
  VoteLog(const VoteLog&) = delete;
  VoteLog& operator=(const VoteLog&) = delete;
  ~VoteLog();

 private:
  VoteLog(int fd, Bytes read_at_open, std::filesystem::path file)
      : fd_(fd), read_at_open_(std::move(read_at_open)), file_(std::move(file)) {}

  int fd_ = -1;
  Bytes read_at_open_;
  std::filesystem::path file_;
  // Cleared by append and reset: once the file has moved on, the tail found
  // at open is no longer the file's tail.
  bool may_cut_ = true;
};

}  // namespace l1::node
