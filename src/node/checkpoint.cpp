/*
 * Encodes, stores, lists and loads checkpoint files. encode_checkpoint makes the body, and
 * store_checkpoint appends a keyed BLAKE3 of it, writes a temporary file, flushes it, renames it
 * into place and flushes the folder, then prunes old and leftover files. load_checkpoint maps the
 * file and checks the head and the exact length. It streams the entries into a StateTree while
 * hashing them and releasing read pages, then checks the hash, the key count and the state root.
 * read_checkpoint_head and decode_checkpoint_head read only the head.
 */
#include "node/checkpoint.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codec/blake3.h"
#include "codec/encoding.h"
#include "codec/hash.h"
#include "node/fault_point.h"
#include "node/file_io.h"
#include "util/file_io.h"

namespace l1::node {
namespace {

namespace fs = std::filesystem;

// These eight bytes are compared byte for byte by decode_checkpoint_head.
constexpr std::array<std::uint8_t, 8> kMagic = {'l', '1', 'c', 'k', 'p', 't', 0, 1};
// The head starts after the magic and its 4-byte length: 8 + 4 = 12.
constexpr std::size_t kHeadStart = kMagic.size() + 4;
// A head holds a commit and the set changes; far below this.
constexpr std::uint32_t kMaxHead = 64u << 20;
// The fixed part of each entry is a 32-byte key and a 4-byte value length: 36 bytes, so a 100-byte
// value takes 136.
constexpr std::size_t kEntryFixed = 32 + 4;
// Pages of the mapped file are let go behind the reader in steps this large,
// so loading costs about the state, not the state and the file.
constexpr std::size_t kReleaseStep = 64u << 20;
// A 10 MiB body is written in pieces of 4, 4 and 2 MiB, each flushed before the next.
constexpr std::size_t kWriteStep = 4u << 20;

// Little-endian: 0x01020304 is written as 04 03 02 01.
void put_u32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t get_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// load_checkpoint builds the same keyed hasher and feeds it in pieces, so the two must use the
// same key and byte order.
Hash32 file_hash(ByteSpan body) {
  codec::Blake3 hasher = codec::Blake3::derive_key_material(codec::context_key(codec::Tag::kCheckpointFile));
  hasher.update(body);
  return hasher.finalize();
}

std::string system_text(const char* what, int error) { return std::string(what) + ": " + system_error_text(error); }

// A read-only mapping of a whole file, unmapped when it goes.
class MappedFile {
 public:
  // The descriptor is closed on every path; a POSIX mapping stays valid after its descriptor is
  // closed.
  static Result<MappedFile, std::string> open(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Err{system_text("cannot open it", errno)};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int e = errno;
      ::close(fd);
      return Err{system_text("cannot read it", e)};
    }
    MappedFile mapped;
    mapped.size_ = static_cast<std::size_t>(st.st_size);
    // An empty file is not mapped and bytes() is an empty span.
    if (mapped.size_ > 0) {
      void* at = ::mmap(nullptr, mapped.size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (at == MAP_FAILED) {
        const int e = errno;
        ::close(fd);
        return Err{system_text("cannot read it", e)};
      }
      // The sequential hint suits load_checkpoint's front-to-back read.
      mapped.data_ = static_cast<std::uint8_t*>(at);
      ::madvise(at, mapped.size_, MADV_SEQUENTIAL);
    }
    ::close(fd);
    return mapped;
  }
  MappedFile() = default;
  // The move empties the source so that only one object unmaps; assignment is deleted.
  MappedFile(MappedFile&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() {
    if (data_) ::munmap(data_, size_);
  }

  ByteSpan bytes() const { return {data_, size_}; }
  // Lets go of the pages before `end` (rounded down to a page).
  void release_before(std::size_t end) const {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, end 10000 gives 8192, so a partly read page is kept.
    const std::size_t whole = end / page * page;
    // Dropped pages of a private read-only mapping fault back in from the file if they are read
    // again.
    if (data_ && whole > 0) ::madvise(data_, whole, MADV_DONTNEED);
  }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

// The state is walked twice. The first pass sizes the entries so the head, which comes before
// them, can carry entry_count and entry_bytes; the second writes them. The extra 32 reserved bytes
// are for the hash that store_checkpoint appends.
Bytes encode_checkpoint(CheckpointHead head, const state::StateTree& state) {
  std::uint64_t entry_bytes = 0;
  state.for_each([&](const Hash32&, ByteSpan value) { entry_bytes += kEntryFixed + value.size(); });
  head.entry_count = state.size();
  head.entry_bytes = entry_bytes;
  const Bytes encoded_head = codec::encode(head, "encode checkpoint head");
  Bytes out;
  out.reserve(kHeadStart + encoded_head.size() + entry_bytes + 32);
  out.insert(out.end(), kMagic.begin(), kMagic.end());
  // The head length is written as a u32, which decode_checkpoint_head reads back and limits to
  // kMaxHead.
  put_u32(out, static_cast<std::uint32_t>(encoded_head.size()));
  out.insert(out.end(), encoded_head.begin(), encoded_head.end());
  state.for_each([&](const Hash32& key, ByteSpan value) {
    out.insert(out.end(), key.begin(), key.end());
    put_u32(out, static_cast<std::uint32_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
  });
  return out;
}

// The height is zero-padded to 20 digits, the width of the largest u64: 1500 gives
// "checkpoint-00000000000000001500.bin".
std::string checkpoint_name(std::uint64_t height) {
  std::string digits = std::to_string(height);
  return "checkpoint-" + std::string(20 - std::min<std::size_t>(20, digits.size()), '0') + digits + ".bin";
}

std::vector<std::pair<std::uint64_t, fs::path>> list_checkpoints(const fs::path& folder) {
  std::vector<std::pair<std::uint64_t, fs::path>> found;
  std::error_code ec;
  // Iteration stops quietly at the first error, so an unreadable folder gives an empty list.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    constexpr std::string_view prefix = "checkpoint-", suffix = ".bin";
    // Only names of exactly 11 + 20 + 4 = 35 characters match, so ".tmp" files are skipped.
    if (name.size() != prefix.size() + 20 + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
      continue;
    }
    std::uint64_t height = 0;
    const char* first = name.data() + prefix.size();
    auto [ptr, err] = std::from_chars(first, first + 20, height);
    // All 20 characters must parse; a 20-digit number above the u64 range fails with out of range
    // and is skipped.
    if (err != std::errc() || ptr != first + 20) continue;
    found.emplace_back(height, it->path());
  }
  // The list is sorted by height, newest first, which the pruning below relies on.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  return found;
}

Result<fs::path, std::string> store_checkpoint(const fs::path& folder, std::uint64_t height, Bytes body) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Err{"cannot create " + folder.string() + ": " + ec.message()};
  const Hash32 hash = file_hash(body);
  body.insert(body.end(), hash.begin(), hash.end());

  const fs::path file = folder / checkpoint_name(height);
  const fs::path temporary = folder / (checkpoint_name(height) + ".tmp");
  // O_TRUNC discards what an earlier attempt at the same height left behind.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Err{"cannot write " + temporary.string() + ": " + system_error_text(errno)};
  Result<void, std::string> written;
  // The loop stops at the first failed write, and `written` keeps that write's error.
  for (std::size_t at = 0; written && at < body.size(); at += kWriteStep) {
    const std::size_t n = std::min(kWriteStep, body.size() - at);
    written = write_all(fd, ByteSpan(body).subspan(at, n), at);
    // Piece by piece to the disk: a block append's data flush, which may have
    // to take other files' dirty pages along, never waits behind a whole
    // checkpoint.
    if (written) ::sync_file_range(fd, static_cast<off_t>(at), static_cast<off_t>(n),
                                   SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  }
  // The final data flush covers whatever the range flushes left.
  if (written) written = sync_data(fd);
  ::close(fd);
  // On failure the temporary file is removed and the final name is never created.
  if (!written) {
    ::unlink(temporary.c_str());
    return Err{"cannot write " + temporary.string() + ": " + written.error()};
  }
  // Reaching this fault point stops the process between the flushed temporary file and the rename.
  if (fault_point_reached("checkpoint-before-rename")) crash_now();
  // rename replaces the name in one step, so a reader sees either no file or the whole one.
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int e = errno;
    ::unlink(temporary.c_str());
    return Err{"cannot write " + file.string() + ": " + system_error_text(e)};
  }
  // Flushing the folder makes the rename itself last through a crash.
  if (auto synced = sync_parent_folder(file); !synced) return Err{"cannot write " + file.string() + ": " + synced.error()};
  if (fault_point_reached("checkpoint-after-rename")) crash_now();

  const auto all = list_checkpoints(folder);
  // All files past the first kCheckpointsKept (two) by height are removed, and removal errors are
  // ignored.
  for (std::size_t i = kCheckpointsKept; i < all.size(); ++i) {
    if (fault_point_reached("checkpoint-removing-old")) crash_now();
    fs::remove(all[i].second, ec);
  }
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& leftover = it->path();
    // Leftover ".tmp" files from other heights are removed too.
    if (leftover.extension() == ".tmp" && leftover != temporary) fs::remove(leftover, ec);
  }
  return file;
}

Result<CheckpointHead, std::string> decode_checkpoint_head(ByteSpan bytes) {
  // read_checkpoint_head and load_checkpoint compare against this exact text, so the wording must
  // stay the same in all three places.
  if (bytes.size() < kHeadStart) return Err{std::string("the head is not complete")};
  if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) return Err{std::string("it is damaged: not a checkpoint file")};
  const std::uint32_t length = get_u32(bytes.data() + kMagic.size());
  // The length is limited before it is compared with the buffer.
  if (length > kMaxHead) return Err{std::string("it is damaged: its head is too long")};
  // The subtraction cannot wrap, because the size was checked against kHeadStart above.
  if (bytes.size() - kHeadStart < length) return Err{std::string("the head is not complete")};
  auto head = codec::decode<CheckpointHead>(bytes.subspan(kHeadStart, length));
  if (!head) return Err{std::string("it is damaged: its head does not decode")};
  return std::move(*head);
}

Result<CheckpointHead, std::string> read_checkpoint_head(const fs::path& file) {
  auto mapped = MappedFile::open(file);
  if (!mapped) return Err{mapped.error()};
  auto head = decode_checkpoint_head(mapped->bytes());
  // A short head is reported as torn because the whole file is here; other errors pass through
  // unchanged.
  if (!head && head.error() == "the head is not complete") return Err{std::string("it is torn: the head is not complete")};
  return head;
}

Result<LoadedCheckpoint, std::string> load_checkpoint(const fs::path& file, const Hash32& genesis_hash) {
  auto mapped = MappedFile::open(file);
  if (!mapped) return Err{mapped.error()};
  const ByteSpan bytes = mapped->bytes();
  auto head = decode_checkpoint_head(bytes);
  if (!head) {
    if (head.error() == "the head is not complete") return Err{std::string("it is torn: the head is not complete")};
    return Err{head.error()};
  }
  if (head->genesis_hash != genesis_hash) return Err{std::string("it belongs to another chain")};
  // This is the length field that decode_checkpoint_head already bounded.
  const std::uint64_t head_end = kHeadStart + get_u32(bytes.data() + kMagic.size());
  // With a head length of 500 and 1000 entry bytes, the file must be 12 + 500 + 1000 + 32 = 1544
  // bytes.
  const std::uint64_t expected = head_end + head->entry_bytes + 32;
  if (bytes.size() < expected) {
    return Err{"it is torn: " + std::to_string(bytes.size()) + " of " + std::to_string(expected) + " bytes"};
  }
  // Trailing bytes are refused as well, so the length must match exactly.
  if (bytes.size() > expected) return Err{std::string("it is damaged: it is longer than its head says")};

  // The hash is fed the head part first and then the entries in release-step spans, which adds up
  // to file_hash of the body.
  codec::Blake3 hasher = codec::Blake3::derive_key_material(codec::context_key(codec::Tag::kCheckpointFile));
  hasher.update(bytes.first(head_end));
  LoadedCheckpoint loaded;
  std::size_t at = head_end;
  std::size_t hashed = head_end;
  const std::size_t entries_end = head_end + head->entry_bytes;
  // Every bounds check is against entries_end, so an entry cannot reach into the trailing hash.
  for (std::uint64_t n = 0; n < head->entry_count; ++n) {
    if (entries_end - at < kEntryFixed) return Err{std::string("it is damaged: its entries do not decode")};
    Hash32 key;
    std::memcpy(key.data(), bytes.data() + at, 32);
    const std::uint32_t size = get_u32(bytes.data() + at + 32);
    at += kEntryFixed;
    if (entries_end - at < size) return Err{std::string("it is damaged: its entries do not decode")};
    loaded.state.set(key, bytes.subspan(at, size));
    at += size;
    // Each span of at least 64 MiB is hashed before its pages are dropped, so no page is released
    // unhashed.
    if (at - hashed >= kReleaseStep) {
      hasher.update(bytes.subspan(hashed, at - hashed));
      hashed = at;
      mapped->release_before(hashed);
    }
  }
  // Bytes left between the last entry and entries_end mean entry_bytes and the entries disagree.
  if (at != entries_end) return Err{std::string("it is damaged: its entries do not decode")};
  hasher.update(bytes.subspan(hashed, entries_end - hashed));
  const Hash32 hash = hasher.finalize();
  // The trailing 32 bytes must equal the hash just computed.
  if (!std::equal(hash.begin(), hash.end(), bytes.begin() + static_cast<std::ptrdiff_t>(entries_end))) {
    return Err{std::string("it is damaged: its hash does not match")};
  }
  // A repeated key leaves fewer keys in the state than entry_count.
  if (loaded.state.size() != head->entry_count) return Err{std::string("it is damaged: a key is there twice")};
  if (loaded.state.root() != head->header.state_root) return Err{std::string("its state does not match its header")};
  loaded.head = std::move(*head);
  // The size counted here includes the trailing hash.
  loaded.file_bytes = bytes.size();
  return loaded;
}

}  // namespace l1::node
