/*
 * Reads the founder's hex seed from a file into a fixed stack buffer and decodes it without heap
 * copies. It then derives the account keys and wipes the buffer and the seed on every path that
 * follows the read.
 */
#include "load/founder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "util/secret.h"
#include "util/text.h"

namespace l1::load {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // -1 marks a character that is not a hex digit.
  return -1;
}

// Decodes in place rather than through a heap buffer that would keep a copy.
bool parse_seed(std::string_view text, crypto::Seed& seed) {
  // Exactly two hex digits per seed byte. Example: "a3" gives 10 * 16 + 3 = 163.
  if (text.size() != 2 * seed.size()) return false;
  for (std::size_t i = 0; i < seed.size(); ++i) {
    int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    seed[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return true;
}

}  // namespace

Result<crypto::AccountKeys, std::string> read_founder(const std::string& path) {
  // A seed file is 64 characters; anything much longer is not one.
  char text[256];
  std::size_t length = 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err{"cannot read " + path + ": " + std::strerror(errno)};
  // Reads until the buffer is full or the file ends, retrying on EINTR; a longer file is cut off
  // at 256 bytes.
  while (length < sizeof text) {
    ssize_t n = ::read(fd, text + length, sizeof text - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because close() may change it.
      int e = errno;
      ::close(fd);
      wipe(text, sizeof text);
      return Err{"cannot read " + path + ": " + std::strerror(e)};
    }
    if (n == 0) break;
    length += static_cast<std::size_t>(n);
  }
  ::close(fd);

  crypto::Seed seed{};
  // Surrounding white space is trimmed before parsing; the text buffer is wiped whether or not the
  // seed parsed.
  bool ok = parse_seed(trim_unicode(std::string_view(text, length)), seed);
  wipe(text, sizeof text);
  if (!ok) {
    wipe(seed.data(), seed.size());
    return Err{path + " does not hold a seed (64 hexadecimal characters)"};
  }
  crypto::AccountKeys keys = crypto::account_keys(seed, false);
  wipe(seed.data(), seed.size());
  return keys;
}

}  // namespace l1::load
