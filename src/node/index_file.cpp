// The chain index file: header, bulk loading with per-record checks and a
// cut after the records kept, appends without a flush each.
#include "node/index_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "codec/hash.h"
#include "node/fault_point.h"
#include "node/file_io.h"
#include "node/stop.h"
#include "util/fatal.h"
#include "util/file_io.h"

namespace l1::node {
namespace {

// Size of the little-endian payload length that starts each record.
constexpr std::size_t kLengthField = 4;
// Only this many leading bytes of the tagged hash are stored, after the header and after each
// record.
constexpr std::size_t kCheckSize = 8;
constexpr std::array<std::uint8_t, 8> kMagic = {'l', '1', 'i', 'n', 'd', 'e', 'x', '1'};
// Loading reads this much at a time.
constexpr std::size_t kReadChunk = 8 << 20;

// Encoded through its fields list, which puts the magic first and the base after it. open compares
// the magic against kMagic.
struct Header {
  std::array<std::uint8_t, 8> magic{};
  IndexBase base;

  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.magic, self.base); }
};

// 8 magic bytes, four 8-byte counters, a 32-byte hash and the 8-byte check: 80 bytes. open reads
// exactly this many and decodes the first 72.
constexpr std::size_t kHeaderSize = 8 + 4 * 8 + 32 + kCheckSize;

// The tag keeps header checks and record checks apart even over equal bytes.
std::array<std::uint8_t, kCheckSize> check_of(codec::Tag tag, ByteSpan bytes) {
  const Hash32 full = codec::hash(tag, bytes);
  std::array<std::uint8_t, kCheckSize> check{};
  std::copy_n(full.begin(), kCheckSize, check.begin());
  return check;
}

// The check covers the encoded magic and base, and is appended after them.
Bytes header_bytes(const IndexBase& base) {
  Bytes out = codec::encode(Header{kMagic, base}, "encode index header");
  const auto check = check_of(codec::Tag::kIndexHeader, out);
  out.insert(out.end(), check.begin(), check.end());
  return out;
}

// Positions are 32-bit, so a base past them cannot be continued.
bool base_fits(const IndexBase& base) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return base.txs < kMax && base.events < kMax && base.contracts < kMax;
}

std::string read_failure(const std::string& reason) { return "cannot read the chain index (" + reason + ")"; }

// Little-endian, matching what append writes. Bytes 0x10 0x00 0x00 0x00 give 16.
std::uint32_t read_length(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Sequential reads of large chunks; the bytes a record needs are kept whole
// in the buffer.
class ChunkReader {
 public:
  // Reads from `offset` of a file of `size` bytes.
  ChunkReader(int fd, std::uint64_t offset, std::uint64_t size) : fd_(fd), position_(offset), size_(size) {}

  // The next n bytes, left unread, valid until the next call; nothing at an
  // early end of file.
  Result<std::optional<ByteSpan>, std::string> peek(std::size_t n) {
    // When fewer than n bytes are buffered, the unread bytes move to the front, the buffer grows
    // if it cannot hold n, and reads continue until n bytes are present.
    if (end_ - begin_ < n) {
      if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
      }
      // The buffer grows only, to n or to the bytes left in the file capped at kReadChunk,
      // whichever is larger. On the first peek of 4 bytes with 100 bytes left, it becomes 100
      // bytes.
      if (buffer_.size() < n) {
        const std::uint64_t left = size_ > position_ ? size_ - position_ : 0;
        buffer_.resize(std::max<std::size_t>(n, std::min<std::uint64_t>(kReadChunk, left)));
      }
      while (end_ < n) {
        // Reads as much as fits, not just n, so later records are usually already buffered.
        const ssize_t got = ::pread(fd_, buffer_.data() + end_, buffer_.size() - end_, static_cast<off_t>(position_));
        if (got < 0) {
          if (errno == EINTR) continue;
          return Err{system_error_text(errno)};
        }
        // End of file before n bytes: the caller gets an empty optional, and the partial bytes
        // stay buffered.
        if (got == 0) return std::optional<ByteSpan>();
        end_ += static_cast<std::size_t>(got);
        position_ += static_cast<std::uint64_t>(got);
      }
    }
    // The span points into buffer_, which the next peek may move or resize.
    return std::optional<ByteSpan>(ByteSpan(buffer_.data() + begin_, n));
  }

  // Past n bytes that peek() answered.
  void skip(std::size_t n) { begin_ += n; }

 private:
  int fd_;
  // File offset of the next pread, just past the buffered bytes.
  std::uint64_t position_;
  std::uint64_t size_;
  Bytes buffer_;
  // [begin_, end_) is the buffered data not yet skipped.
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace

Result<IndexFile, std::string> IndexFile::create(const std::filesystem::path& file, const IndexBase& base) {
  // Refuses a base whose counts do not fit 32-bit positions, before touching the file.
  if (!base_fits(base)) fatal("chain index base within 32-bit positions");
  bool created = false;
  auto opened = open_or_create(file, O_RDWR, created);
  if (!opened) return Err{"cannot create the chain index: " + opened.error()};
  IndexFile out(*opened);
  const Bytes header = header_bytes(base);
  // Cutting first removes records left from a previous index, so only the new header remains.
  auto done = cut_file(out.fd_, 0);
  if (done) done = write_all(out.fd_, header, 0);
  if (done) done = sync_data(out.fd_);
  // The folder flush is needed only when this call made the file, so that its entry survives a
  // crash.
  if (done && created) done = sync_parent_folder(file);
  if (!done) return Err{"cannot create the chain index: " + done.error()};
  // end_ is set only on success, putting the first append right after the header.
  out.end_ = header.size();
  return out;
}

Result<IndexFile, std::string> IndexFile::open(const std::filesystem::path& file, IndexBase& base) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return Err{"cannot open the chain index: " + system_error_text(errno)};
  // Holding fd in an IndexFile from here on closes it on every early error return.
  IndexFile out(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err{read_failure(system_error_text(errno))};
  const std::string no_header = "the chain index has no valid header";
  // A file shorter than a header is reported as having no valid header rather than as a read
  // error.
  if (static_cast<std::uint64_t>(st.st_size) < kHeaderSize) return Err{no_header};
  Bytes bytes(kHeaderSize);
  auto got = read_exact_at(fd, bytes, 0);
  if (!got) return Err{read_failure(got.error())};
  const ByteSpan body = ByteSpan(bytes).first(kHeaderSize - kCheckSize);
  const auto check = check_of(codec::Tag::kIndexHeader, body);
  auto header = codec::decode<Header>(body);
  // All four tests lead to the same error, whatever the cause: check bytes differ, decoding fails,
  // magic differs or the base does not fit.
  if (!std::equal(check.begin(), check.end(), bytes.end() - kCheckSize) || !header || header->magic != kMagic ||
      !base_fits(header->base)) {
    return Err{no_header};
  }
  base = header->base;
  out.end_ = kHeaderSize;
  return out;
}

Result<void, std::string> IndexFile::load(std::uint64_t first_height, std::uint64_t count, const RecordStep& step) {
  // Only a freshly opened or created index has end_ at the header size, so a second load or a load
  // after an append stops the process.
  if (end_ != kHeaderSize) fatal("chain index loaded twice");
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return Err{read_failure(system_error_text(errno))};
  const auto size = static_cast<std::uint64_t>(st.st_size);
  ChunkReader reader(fd_, kHeaderSize, size);
  std::uint64_t offset = kHeaderSize;
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto at = [](std::string_view what, std::uint64_t height) {
      return Err{std::string(what) + std::to_string(height)};
    };
    const auto torn = [&] { return at("the chain index is torn at height ", first_height + i); };
    const auto corrupt = [&] { return at("the chain index is corrupt at height ", first_height + i); };
    // Whole records ran out before count. The error names the last height that was loaded: with
    // first_height 101 and i 3 it says 103.
    if (offset == size) return at("the chain index ends at height ", first_height + i - 1);
    // Sizes are checked against the file size first, so a torn tail is found without reading.
    // peek's empty answer covers a file that shrinks meanwhile.
    if (size - offset < kLengthField) return torn();
    auto field = reader.peek(kLengthField);
    if (!field) return Err{read_failure(field.error())};
    if (!*field) return torn();
    const std::uint32_t length = read_length((*field)->data());
    // A length over the limit is corrupt, not torn, since append never writes one.
    if (length > kMaxIndexRecord) return corrupt();
    // Length field, payload and check together. A payload of 100 bytes makes 112.
    const std::size_t whole = kLengthField + length + kCheckSize;
    if (size - offset < whole) return torn();
    // The first peek consumed nothing, so this span starts again at the length field.
    auto record = reader.peek(whole);
    if (!record) return Err{read_failure(record.error())};
    if (!*record) return torn();
    const ByteSpan framed = (*record)->first(kLengthField + length);
    const ByteSpan stored = (*record)->subspan(kLengthField + length);
    const auto check = check_of(codec::Tag::kIndexRecord, framed);
    // step runs only on a record whose check matches, and it gets the payload without the length
    // field.
    if (!std::equal(check.begin(), check.end(), stored.begin()) || !step(framed.subspan(kLengthField))) {
      return corrupt();
    }
    reader.skip(whole);
    offset += whole;
  }
  // Bytes past the last loaded record are cut and flushed, whether a torn append or records beyond
  // count, so appends continue right after it.
  if (size != offset) {
    auto cut = cut_file(fd_, offset);
    if (cut) cut = sync_data(fd_);
    if (!cut) return Err{"cannot cut the chain index: " + cut.error()};
  }
  end_ = offset;
  return {};
}

Bytes& IndexFile::start_record() {
  // Four zero bytes hold the length field's place; the caller encodes the payload after them.
  frame_.assign(kLengthField, 0);
  return frame_;
}

void IndexFile::append() {
  if (!attached()) fatal("chain index appended while detached");
  // The payload size, without the placeholder.
  const std::size_t length = frame_.size() - kLengthField;
  if (length > kMaxIndexRecord) {
    stop_node("cannot write the chain index (a record of " + std::to_string(length) +
              " bytes is over the 256 MiB limit)");
  }
  // Fills the placeholder little-endian, as read_length expects.
  for (std::size_t i = 0; i < kLengthField; ++i) frame_[i] = static_cast<std::uint8_t>(length >> (8 * i));
  // The check covers length and payload, the same bytes load hashes.
  const auto check = check_of(codec::Tag::kIndexRecord, frame_);
  frame_.insert(frame_.end(), check.begin(), check.end());
  // Leaves a torn record at end_, which a later load reports or cuts.
  if (fault_point_reached("index-append-torn")) {
    // The process dies halfway through the write.
    (void)write_all(fd_, ByteSpan(frame_).first(frame_.size() / 2), end_);
    crash_now();
  }
  // Written at end_, not at the file position, so each record lands right after the last whole
  // one. end_ moves only after a full write.
  auto written = write_all(fd_, frame_, end_);
  if (!written) stop_node("cannot write the chain index (" + written.error() + "); is the disk full?");
  end_ += frame_.size();
}

IndexSync::~IndexSync() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void, std::string> IndexSync::run() const {
  if (fd_ < 0) return {};
  // A detached IndexSync returns success without flushing.
  return sync_data(fd_);
}

IndexSync IndexFile::sync_later() const {
  if (!attached()) return IndexSync();
  // The duplicate shares the open file, so its fdatasync flushes what this handle wrote, and it
  // stays open after this IndexFile is closed or moved.
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) stop_node("cannot flush the chain index (" + system_error_text(errno) + ")");
  return IndexSync(fd);
}

void IndexFile::flush() {
  if (!attached()) fatal("chain index flushed while detached");
  auto synced = sync_data(fd_);
  if (!synced) stop_node("cannot flush the chain index (" + synced.error() + ")");
}

IndexFile::IndexFile(IndexFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), end_(other.end_), frame_(std::move(other.frame_)) {}

IndexFile& IndexFile::operator=(IndexFile&& other) noexcept {
  if (this != &other) {
    // The descriptor held before the move is closed first; the self-move check keeps it from
    // closing the one it keeps.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    end_ = other.end_;
    frame_ = std::move(other.frame_);
  }
  return *this;
}

IndexFile::~IndexFile() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace l1::node
