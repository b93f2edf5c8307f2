/*
 * POSIX wrappers that read or write whole files, fill buffers from the kernel's random device and
 * sync a folder. Each opens its own descriptor with close-on-exec, retries calls interrupted by a
 * signal, closes the descriptor on every path and reports failure as strerror text.
 */
#include "util/file_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace l1 {
namespace {

// Takes ownership of fd, which is closed on every return; loops because write may accept fewer
// bytes than asked.
Result<void, std::string> write_fd(int fd, std::string_view content) {
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved first because close may overwrite it.
      int e = errno;
      ::close(fd);
      return Err{system_error_text(e)};
    }
    done += static_cast<std::size_t>(n);
  }
  // A failing close is reported too, as the kernel may surface a deferred write error only there.
  if (::close(fd) != 0) return Err{system_error_text(errno)};
  return {};
}

}  // namespace

std::string system_error_text(int error) { return std::strerror(error); }

std::optional<Bytes> read_whole_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // An empty file yields an empty vector, not nothing.
  Bytes out;
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

Result<std::string, std::string> read_text_file(const std::string& path) {
  // Cleared so that a failure leaving errno at zero reports EIO rather than the text for zero.
  errno = 0;
  auto bytes = read_whole_file(path);
  if (!bytes) return Err{system_error_text(errno ? errno : EIO)};
  return std::string(bytes->begin(), bytes->end());
}

Result<void, std::string> write_file(const std::string& path, std::string_view content) {
  // The 0666 mode is narrowed by the process umask and applies only when the file is created.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Err{system_error_text(errno)};
  return write_fd(fd, content);
}

Result<void, std::string> write_secret_file(const std::string& path, std::string_view content) {
  // O_NOFOLLOW makes open fail when the last path component is a symbolic link.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Err{system_error_text(errno)};
  // An existing file keeps its mode on open: restrict it before writing.
  if (::fchmod(fd, 0600) != 0) {
    int e = errno;
    ::close(fd);
    return Err{system_error_text(e)};
  }
  return write_fd(fd, content);
}

std::optional<std::string> read_urandom(std::span<std::uint8_t> out) {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  // The result is the error text; nothing means success.
  if (fd < 0) return system_error_text(errno);
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero-byte read leaves errno unset, so it gets its own message.
      std::string reason = n < 0 ? system_error_text(errno) : "failed to fill whole buffer";
      ::close(fd);
      return reason;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return std::nullopt;
}

Result<void, std::string> sync_folder(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Err{system_error_text(errno)};
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  const int e = errno;
  ::close(fd);
  if (rc != 0) return Err{system_error_text(e)};
  return {};
}

}  // namespace l1
