/*
 * Draws a fresh seed from /dev/urandom, derives its account keys (hybrid with --hybrid) and prints
 * the seed, the address and each public key's scheme and size.
 */
#include <string>

#include "cli/commands.h"
#include "cli/console.h"
#include "util/file_io.h"
#include "crypto/account_keys.h"
#include "util/hex.h"
#include "util/secret.h"

namespace l1::cli {

int keygen_command(const Arguments& args) {
  crypto::Seed seed{};
  WipeOnExit wipe_seed(seed);
  if (auto failure = read_urandom(seed)) {
    print_error_line("read /dev/urandom: " + *failure);
    return 1;
  }
  crypto::AccountKeys keys = crypto::account_keys(seed, args.flag("--hybrid"));
  std::string seed_hex = to_hex(seed);
  print_line("seed     " + seed_hex);
  // The hex copy of the seed is wiped once it is printed, and wipe_seed wipes the seed itself on
  // every return.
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
