// The vote log: read at open, load with torn-tail cut, flushed appends, reset.
#include "node/vote_log.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include "codec/encoding.h"
#include "node/file_io.h"
#include "node/stop.h"

namespace l1::node {
namespace {

// Width of the length that precedes every record; load reads it and append writes it, lowest byte
// first.
constexpr std::size_t kLengthField = 4;

}  // namespace

Result<VoteLog, std::string> VoteLog::open(const std::filesystem::path& file) {
  bool created = false;
  // One handle for reading and appending: what is read is what is appended to.
  auto opened = open_or_create(file, O_RDWR | O_APPEND, created);
  if (!opened) return Err{"cannot open " + file.string() + ": " + opened.error()};
  // From here the handle belongs to `log`, so the error returns below close it through the
  // destructor.
  VoteLog log(*opened, {}, file);
  // Doubt about what this node signed must stop it, never count as "nothing".
  auto read = read_to_end(log.fd_);
  if (!read) return Err{"cannot read " + file.string() + ": " + read.error()};
  log.read_at_open_ = std::move(*read);
  // Only a new file needs its folder flushed, so that its directory entry outlasts a crash.
  if (created) {
    auto synced = sync_parent_folder(file);
    if (!synced) return Err{"cannot open " + file.string() + ": " + synced.error()};
  }
  return log;
}

Result<std::vector<consensus::Message>, std::string> VoteLog::load(std::uint64_t height) {
  // The bytes are taken out of the log, so a second call finds none and returns an empty list
  // without cutting anything.
  const Bytes data = std::exchange(read_at_open_, {});
  std::vector<consensus::Message> out;
  std::size_t position = 0;
  while (data.size() - position >= kLengthField) {
    const std::uint8_t* p = data.data() + position;
    const std::size_t length = static_cast<std::size_t>(p[0]) | static_cast<std::size_t>(p[1]) << 8 |
                               static_cast<std::size_t>(p[2]) << 16 | static_cast<std::size_t>(p[3]) << 24;
    // Compared by subtraction, which the loop condition keeps from wrapping, so no large length
    // can overflow a sum. With 10 bytes left and a length of 8, 8 > 6 and splitting stops at this
    // record.
    if (length > data.size() - position - kLengthField) break;
    auto message = consensus::decode_message(ByteSpan(p + kLengthField, length));
    // Skipping it could let this node sign a second, different message.
    if (!message) {
      return Err{file_.string() + " is corrupt at byte " + std::to_string(position) + ": the record does not decode"};
    }
    // Records of other heights are still decoded, so a corrupt one fails the load, but they are
    // not returned.
    if (consensus::message_height(*message) == height) out.push_back(std::move(*message));
    position += kLengthField + length;
  }
  // position ends the last complete record; the bytes after it are the torn tail.
  if (position < data.size() && may_cut_) {
    auto cut = cut_file(fd_, position);
    if (cut) cut = sync_data(fd_);
    if (!cut) stop_node("cannot cut the vote log (" + cut.error() + ")");
  }
  // Cleared whether or not anything was cut, so the tail position is never used again.
  may_cut_ = false;
  return out;
}

Bytes VoteLog::append(const consensus::Message& message) {
  Bytes record;
  // A proposal carries its block: megabytes, better not grown step by step.
  record.reserve(kLengthField + codec::encoded_size(message));
  record.resize(kLengthField);
  consensus::encode_message_into(record, message);
  const std::size_t length = record.size() - kLengthField;
  // With a 300-byte encoding the four length bytes are 2C 01 00 00.
  for (std::size_t i = 0; i < kLengthField; ++i) record[i] = static_cast<std::uint8_t>(length >> (8 * i));
  auto written = write_all(fd_, record, std::nullopt);
  // The data is synced only after a complete write, and a failure of either step stops the node.
  if (written) written = sync_data(fd_);
  if (!written) stop_node("cannot write the vote log (" + written.error() + "); is the disk full?");
  may_cut_ = false;
  return Bytes(record.begin() + kLengthField, record.end());
}

void VoteLog::reset() {
  auto cut = cut_file(fd_, 0);
  if (!cut) stop_node("cannot reset the vote log (" + cut.error() + ")");
  may_cut_ = false;
}

// The source's handle becomes -1, so its destructor does not close the file this log now uses.
VoteLog::VoteLog(VoteLog&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      read_at_open_(std::move(other.read_at_open_)),
      file_(std::move(other.file_)),
      may_cut_(other.may_cut_) {}

VoteLog& VoteLog::operator=(VoteLog&& other) noexcept {
  if (this != &other) {
    // The handle this log held is closed before the other's is taken, so it does not leak.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    read_at_open_ = std::move(other.read_at_open_);
    file_ = std::move(other.file_);
    may_cut_ = other.may_cut_;
  }
  return *this;
}

VoteLog::~VoteLog() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace l1::node
