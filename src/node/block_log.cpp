// The block log: open and lock, replay with torn-tail cut, append with a data
// flush, read by height through the offset index.
#include "node/block_log.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "node/fault_point.h"
#include "node/file_io.h"
#include "util/file_io.h"
#include "node/stop.h"
#include "util/fatal.h"

namespace l1::node {
namespace {

constexpr std::size_t kLengthField = 4;

// Sequential reads through an 8 KiB buffer; reads at least as large as the
// buffer go straight to the file.
class BufferedReader {
 public:
  explicit BufferedReader(int fd) : fd_(fd) {}

  // True when out was filled, false at an early end of file.
  Result<bool, std::string> read_exact(std::span<std::uint8_t> out) {
    while (!out.empty()) {
      // Serves from the buffer first; only an empty buffer leads to a read from the file.
      if (begin_ < end_) {
        const std::size_t n = std::min(out.size(), end_ - begin_);
        std::memcpy(out.data(), buffer_.data() + begin_, n);
        begin_ += n;
        out = out.subspan(n);
        continue;
      }
      // A request at least as big as the buffer is read straight into the caller's memory,
      // skipping a copy; a smaller one refills the whole buffer so that later small reads come
      // from it.
      const bool direct = out.size() >= buffer_.size();
      std::uint8_t* into = direct ? out.data() : buffer_.data();
      const std::size_t want = direct ? out.size() : buffer_.size();
      // pread at position_ leaves the descriptor's own offset alone, so position_ is the only
      // cursor; a short read just loops for the rest.
      const ssize_t n = ::pread(fd_, into, want, static_cast<off_t>(position_));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Err{system_error_text(errno)};
      }
      // End of file: bytes already copied stay in `out`, and the caller learns only that the read
      // fell short.
      if (n == 0) return false;
      position_ += static_cast<std::uint64_t>(n);
      if (direct) {
        out = out.subspan(static_cast<std::size_t>(n));
      } else {
        begin_ = 0;
        end_ = static_cast<std::size_t>(n);
      }
    }
    return true;
  }

  // Passes over `n` bytes without reading what is not buffered yet.
  void skip(std::uint64_t n) {
    // When n exceeds what is buffered, the buffer is emptied and position_ jumps past the rest, so
    // the next read starts fresh at the right place without reading what was skipped.
    const std::uint64_t buffered = std::min<std::uint64_t>(n, end_ - begin_);
    begin_ += static_cast<std::size_t>(buffered);
    position_ += n - buffered;
  }

 private:
  int fd_;
  std::uint64_t position_ = 0;
  std::array<std::uint8_t, 8192> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

std::string read_failure(const std::string& reason) { return "cannot read the block log (" + reason + ")"; }

// Retries only when a signal interrupted the call; LOCK_NB makes a lock held elsewhere fail at
// once instead of waiting.
bool lock_exclusively(int fd) {
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  return locked == 0;
}

std::string locked_text(const std::filesystem::path& data_folder) {
  return "another node is already running on " + data_folder.string();
}

}  // namespace

Result<FolderLock, std::string> FolderLock::take(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot even be opened gets the same running-node text, as take's contract says.
  if (fd < 0) return Err{locked_text(folder)};
  // Wrapped before locking so that a failed lock still closes the descriptor when `lock` is
  // destroyed.
  FolderLock lock(fd);
  if (!lock_exclusively(fd)) return Err{locked_text(folder)};
  return lock;
}

FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<BlockLog, std::string> BlockLog::open(const std::filesystem::path& file,
                                             const std::filesystem::path& data_folder, FolderLock folder_lock) {
  bool created = false;
  auto opened = open_or_create(file, O_RDWR, created);
  if (!opened) return Err{"cannot open block log: " + opened.error()};
  // The log owns the descriptor from here, so every later error return closes it.
  BlockLog log(*opened, std::move(folder_lock));
  // Also on the file, where earlier versions of the node look for it.
  if (!lock_exclusively(log.fd_)) return Err{locked_text(data_folder)};
  // A new file's folder entry is flushed too, so the file itself survives a crash.
  if (created) {
    auto synced = sync_parent_folder(file);
    if (!synced) return Err{"cannot open block log: " + synced.error()};
  }
  return log;
}

void BlockLog::set_base(std::uint64_t height) {
  if (scanned_) fatal("block log base set after the scan");
  base_ = height;
}

Result<void, std::string> BlockLog::scan() {
  if (scanned_) fatal("block log scanned twice");
  scanned_ = true;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return Err{read_failure(system_error_text(errno))};
  file_size_ = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t position = 0;
  BufferedReader reader(fd_);
  // The subtraction cannot wrap: position only advances past records that fit in the file. Fewer
  // than 4 bytes left means either the exact end or a torn length field.
  while (file_size_ - position >= kLengthField) {
    std::array<std::uint8_t, kLengthField> field{};
    auto got = reader.read_exact(field);
    if (!got) return Err{read_failure(got.error())};
    // The file shrank after fstat; stop here as at a torn tail.
    if (!*got) break;
    // Little-endian: the bytes 0x10, 0, 0, 0 give a length of 16.
    const std::uint32_t length = static_cast<std::uint32_t>(field[0]) | static_cast<std::uint32_t>(field[1]) << 8 |
                                 static_cast<std::uint32_t>(field[2]) << 16 |
                                 static_cast<std::uint32_t>(field[3]) << 24;
    // Checked before the torn-tail test, so an oversized field fails even when the file is too
    // short to hold the record.
    if (length > kMaxBlockRecord) {
      return Err{"block log is corrupt at height " + std::to_string(height() + 1) + ": the length field at byte " +
                 std::to_string(position) + " says " + std::to_string(length) + " bytes, over the 8 MiB limit"};
    }
    // What a torn append leaves: the rest of the file is shorter than the
    // record its length field announces.
    if (position + kLengthField + length > file_size_) break;
    // The payload is passed over, not read, so only the length fields are read while scanning.
    reader.skip(length);
    // The index keeps the offset just past the length field, which is where read() and replay()
    // start.
    index_.push_back({position + kLengthField, length});
    position += kLengthField + length;
  }
  // Anything past end_ is a torn tail, left for replay() to cut.
  end_ = position;
  return {};
}

Result<void, std::string> BlockLog::replay(const ReplayStep& step, std::uint64_t after) {
  if (replayed_) fatal("block log replayed twice");
  replayed_ = true;
  if (!scanned_) {
    if (auto scanned = scan(); !scanned) return scanned;
  }
  // Records at heights up to `after` are not fed. With base 100, after 103 and 10 records, skipped
  // is 3, so feeding starts at index 3, height 104; an `after` at or below the base skips nothing,
  // and one past the log's height skips all.
  const std::uint64_t skipped = after > base_ ? std::min<std::uint64_t>(after - base_, index_.size()) : 0;
  if (skipped < index_.size()) {
    BufferedReader reader(fd_);
    // Jumps to the first fed payload; records lie back to back, so after each payload only the
    // next length field needs skipping.
    reader.skip(index_[skipped].offset);
    Bytes payload;
    for (std::size_t k = skipped; k < index_.size(); ++k) {
      // One buffer serves every record; resize reallocates only when a record is larger than any
      // before.
      payload.resize(index_[k].length);
      auto got = reader.read_exact(payload);
      if (!got) return Err{read_failure(got.error())};
      if (!*got) return Err{read_failure("the file shrank while it was read")};
      auto stepped = step(payload);
      if (!stepped) return Err{stepped.error()};
      reader.skip(kLengthField);
    }
  }
  // The cut comes only after every step succeeded, so a failed step leaves the file as it was.
  if (end_ != file_size_) {
    auto cut = cut_file(fd_, end_);
    if (!cut) return Err{cut.error()};
  }
  return {};
}

void BlockLog::append(ByteSpan payload) {
  if (!replayed_) fatal("block log appended before replay");
  // Replay would cut such a record and every one after it: refuse to write it.
  if (payload.size() > kMaxBlockRecord) {
    stop_node("cannot write the block log (a record of " + std::to_string(payload.size()) +
              " bytes is over the 8 MiB limit)");
  }
  const auto length = static_cast<std::uint32_t>(payload.size());
  Bytes record;
  record.reserve(kLengthField + payload.size());
  // Least significant byte first, matching how scan() decodes the field.
  for (int i = 0; i < 4; ++i) record.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  record.insert(record.end(), payload.begin(), payload.end());
  // Test hook: writes half the record, flushes it and crashes, leaving the torn tail that scan()
  // and replay() must handle.
  if (fault_point_reached("block-append-torn")) {
    // The power fails halfway through the record.
    (void)write_all(fd_, ByteSpan(record).first(record.size() / 2), end_);
    (void)sync_data(fd_);
    crash_now();
  }
  // Written at end_, not at the file's current end, so the record sits right after the last
  // complete one.
  auto written = write_all(fd_, record, end_);
  if (written) written = sync_data(fd_);
  if (!written) stop_node("cannot write the block log (" + written.error() + "); is the disk full?");
  // The index and end_ change only after the flush succeeded.
  index_.push_back({end_ + kLengthField, length});
  end_ += record.size();
}

Result<Bytes, StoredBlockError> BlockLog::read(std::uint64_t height) const {
  // Heights are 1-based above the base: with base 100 and 5 records, heights 101 to 105 are
  // readable, each at entry height - base - 1.
  if (height <= base_ || height - base_ > index_.size()) return Err{StoredBlockError{404, "No such block"}};
  const BlockLocation& at = index_[height - base_ - 1];
  Bytes out(at.length);
  if (!read_exact_at(fd_, out, at.offset)) return Err{StoredBlockError{500, "Could not read the block from disk"}};
  return out;
}

// The moved-from log is left with fd -1, so its destructor closes nothing.
BlockLog::BlockLog(BlockLog&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      folder_lock_(std::move(other.folder_lock_)),
      scanned_(other.scanned_),
      replayed_(other.replayed_),
      base_(other.base_),
      end_(other.end_),
      file_size_(other.file_size_),
      index_(std::move(other.index_)) {}

BlockLog& BlockLog::operator=(BlockLog&& other) noexcept {
  if (this != &other) {
    // Closes the old descriptor first; the old folder lock is released by the move assignment
    // below.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    folder_lock_ = std::move(other.folder_lock_);
    scanned_ = other.scanned_;
    replayed_ = other.replayed_;
    base_ = other.base_;
    end_ = other.end_;
    file_size_ = other.file_size_;
    index_ = std::move(other.index_);
  }
  return *this;
}

BlockLog::~BlockLog() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace l1::node
