/*
 * Reads a whole file into memory through POSIX calls, yielding nothing when opening or any read
 * fails.
 */
#include "cli/file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace l1::cli {

std::optional<Bytes> read_whole_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Bytes out;
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read cut short by a signal is retried rather than treated as a failure.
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

}  // namespace l1::cli
