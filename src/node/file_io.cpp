// Whole writes, flushes and cuts with EINTR retried.
#include "node/file_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "node/fault_point.h"
#include "util/file_io.h"

namespace l1::node {

Result<void, std::string> write_all(int fd, ByteSpan bytes, std::optional<std::uint64_t> offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::uint8_t* from = bytes.data() + done;
    const std::size_t left = bytes.size() - done;
    // With an offset, pwrite writes at offset + done and leaves the file position alone. Without
    // one, write advances the position.
    const ssize_t n = offset ? ::pwrite(fd, from, left, static_cast<off_t>(*offset + done)) : ::write(fd, from, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{system_error_text(errno)};
    }
    // A write of zero bytes is an error, so the loop cannot spin for ever.
    if (n == 0) return Err{std::string("failed to write whole buffer")};
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<void, std::string> sync_data(int fd) {
  // Retries fdatasync on EINTR and fails on any other error.
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return Err{system_error_text(errno)};
  }
  return {};
}

Result<void, std::string> cut_file(int fd, std::uint64_t length) {
  while (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return Err{system_error_text(errno)};
  }
  return {};
}

Result<void, std::string> read_exact_at(int fd, std::span<std::uint8_t> out, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{system_error_text(errno)};
    }
    // End of file before the span is full is an error: 100 bytes at offset 950 of a 1000-byte file
    // fail.
    if (n == 0) return Err{std::string("failed to fill whole buffer")};
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<void, std::string> sync_parent_folder(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.parent_path();
  // A bare file name has an empty parent, so "." is synced instead.
  return sync_folder(folder.empty() ? std::string(".") : folder.string());
}

Result<int, std::string> open_or_create(const std::filesystem::path& file, int flags, bool& created) {
  created = false;
  // A dangling symlink answers EEXIST to the one call and ENOENT to the
  // other for ever: give up after a few rounds.
  for (int round = 0;; ++round) {
    // O_EXCL tells whether this call created the file: `created` is true only then.
    int fd = ::open(file.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      created = true;
      return fd;
    }
    if (errno == EINTR) continue;
    if (errno != EEXIST) return Err{system_error_text(errno)};
    // The file exists, so it is opened without O_CREAT.
    fd = ::open(file.c_str(), flags | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    // Removed between the two calls: try to create it again.
    if (errno != ENOENT || round >= 3) return Err{system_error_text(errno)};
  }
}

Result<Bytes, std::string> read_to_end(int fd) {
  Bytes out;
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{system_error_text(errno)};
    }
    if (n == 0) return out;
    out.insert(out.end(), buffer, buffer + n);
  }
}

Result<std::string, ReadFailure> read_file_up_to(const std::filesystem::path& file, std::size_t limit) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err{ReadFailure{system_error_text(errno)}};
  // The size in the text rounds down to whole MiB, and the true flag marks the failure as too
  // large.
  const ReadFailure too_large{"larger than " + std::to_string(limit >> 20) + " MiB", true};
  struct stat st {};
  // Regular files are refused by size up front. Pipes and other files are checked while they are
  // read.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > limit) {
    ::close(fd);
    return Err{too_large};
  }
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return Err{ReadFailure{system_error_text(error)}};
    }
    if (n == 0) break;
    // Refuses as soon as one more chunk would pass the limit, so at most limit bytes are ever
    // held.
    if (out.size() + static_cast<std::size_t>(n) > limit) {
      ::close(fd);
      return Err{too_large};
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<void, std::string> write_file_durably(const std::filesystem::path& file, std::string_view content,
                                             unsigned mode, Existing existing) {
  const std::filesystem::path temporary = file.string() + ".tmp";
  // Left by a crash before the move; the caller holds the folder lock, so
  // no one else is writing it.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return Err{system_error_text(errno)};
  // O_EXCL and O_NOFOLLOW refuse a temporary that appeared or was linked after the unlink.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return Err{system_error_text(errno)};
  const ByteSpan bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  // Half the content is written and synced before the crash, leaving a torn temporary for the next
  // start to clear.
  if (fault_point_reached("durable-write-torn")) {
    // The power fails halfway through the file.
    (void)write_all(fd, bytes.first(bytes.size() / 2), std::nullopt);
    (void)::fsync(fd);
    crash_now();
  }
  Result<void, std::string> done = write_all(fd, bytes, std::nullopt);
  if (done) {
    // fsync, not fdatasync, so the file's metadata is on disk before it gets its final name.
    while (::fsync(fd) != 0) {
      if (errno == EINTR) continue;
      done = Err{system_error_text(errno)};
      break;
    }
  }
  // A close error is reported only if nothing failed before, keeping the first error.
  if (::close(fd) != 0 && done) done = Err{system_error_text(errno)};
  if (done) {
    // link() refuses an existing name, where rename() would replace it.
    const bool moved = existing == Existing::kKeep ? ::link(temporary.c_str(), file.c_str()) == 0
                                                   : ::rename(temporary.c_str(), file.c_str()) == 0;
    // With kKeep, an existing file makes link fail, so the old content stays.
    if (!moved) done = Err{system_error_text(errno)};
  }
  (void)::unlink(temporary.c_str());
  if (!done) return done;
  // The folder is synced so the new name survives a power cut; a failure there is still returned
  // after the file is in place.
  return sync_parent_folder(file);
}

}  // namespace l1::node
