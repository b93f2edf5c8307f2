#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "cli/commands.h"
#include "cli/console.h"
#include "crypto/account_keys.h"
#include "util/hex.h"
#include "util/secret.h"

namespace l1::cli {
namespace {

// Reads exactly 32 bytes; on failure returns the reason.
std::optional<std::string> read_urandom_seed(crypto::Seed& seed) {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string(std::strerror(errno));
  std::size_t done = 0;
  while (done < seed.size()) {
    ssize_t n = ::read(fd, seed.data() + done, seed.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string reason = n < 0 ? std::strerror(errno) : "failed to fill whole buffer";
      ::close(fd);
      return reason;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return std::nullopt;
}

}  // namespace

int keygen_command(const Arguments& args) {
  crypto::Seed seed{};
  WipeOnExit wipe_seed(seed);
  if (auto failure = read_urandom_seed(seed)) {
    print_error_line("read /dev/urandom: " + *failure);
    return 1;
  }
  crypto::AccountKeys keys = crypto::account_keys(seed, args.flag("--hybrid"));
  std::string seed_hex = to_hex(seed);
  print_line("seed     " + seed_hex);
  wipe(seed_hex.data(), seed_hex.size());
  print_line("address  " + to_hex(keys.address));
  for (const crypto::PublicKey& key : keys.policy.keys) {
    print_line("key      " + std::string(crypto::scheme_display_name(key.scheme)) + ", " +
               std::to_string(key.key.size()) + " byte public key");
  }
  print_line("Keep the seed secret. Anyone holding it controls the address.");
  return 0;
}

}  // namespace l1::cli
