/*
 * Fills a buffer from the kernel's random source, looping until it is full and returning false on
 * any failure.
 */
#include "util/os_random.h"

#include <cerrno>
#include <cstddef>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#endif

namespace l1 {

bool os_random(std::span<std::uint8_t> out) {
#if defined(__linux__)
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
#else
  // WASI and others: getentropy serves at most 256 bytes a call.
  std::size_t done = 0;
  while (done < out.size()) {
    // Chunks of at most 256 bytes: 600 bytes take calls of 256, 256 and 88.
    std::size_t n = out.size() - done < 256 ? out.size() - done : 256;
    if (getentropy(out.data() + done, n) != 0) return false;
    done += n;
  }
  return true;
#endif
}

}  // namespace l1
