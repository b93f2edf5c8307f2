// Whole writes, flushes and cuts with EINTR retried.
#include "node/file_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include "util/file_io.h"

namespace l1::node {

Result<void, std::string> write_all(int fd, ByteSpan bytes, std::optional<std::uint64_t> offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::uint8_t* from = bytes.data() + done;
    const std::size_t left = bytes.size() - done;
    const ssize_t n = offset ? ::pwrite(fd, from, left, static_cast<off_t>(*offset + done)) : ::write(fd, from, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{system_error_text(errno)};
    }
    if (n == 0) return Err{std::string("failed to write whole buffer")};
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<void, std::string> sync_data(int fd) {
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
    if (n == 0) return Err{std::string("failed to fill whole buffer")};
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<void, std::string> sync_parent_folder(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.parent_path();
  return sync_folder(folder.empty() ? std::string(".") : folder.string());
}

Result<int, std::string> open_or_create(const std::filesystem::path& file, int flags, bool& created) {
  created = false;
  for (;;) {
    int fd = ::open(file.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      created = true;
      return fd;
    }
    if (errno == EINTR) continue;
    if (errno != EEXIST) return Err{system_error_text(errno)};
    fd = ::open(file.c_str(), flags | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    // Removed between the two calls: try to create it again.
    if (errno != ENOENT) return Err{system_error_text(errno)};
  }
}

}  // namespace l1::node
