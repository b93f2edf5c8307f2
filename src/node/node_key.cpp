/*
 * Turns a 32-byte seed into a single ML-DSA-65 signing key and moves seeds between disk and
 * memory. Reading first tells a missing file apart from an unreadable one, caps the read at 1 MiB,
 * then parses trimmed hex; writing stores the hex owner-only. Both wipe their text copies of the
 * seed.
 */
#include "node/node_key.h"

#include <cerrno>
#include <sys/stat.h>

#include "node/file_io.h"
#include "util/file_io.h"
#include "util/hex.h"
#include "util/secret.h"
#include "util/text.h"

namespace l1::node {

NodeKey NodeKey::from_seed(const crypto::Seed& seed) {
  std::vector<crypto::Keypair> pairs;
  pairs.push_back(crypto::Keypair::from_seed(crypto::SchemeId::kMlDsa65, seed));
  NodeKey key;
  // The policy, and the address derived from it, both come from the one keypair made above.
  key.policy = crypto::AuthPolicy::single(pairs.front().public_key());
  key.address = key.policy.address();
  key.keypairs = std::make_shared<const std::vector<crypto::Keypair>>(std::move(pairs));
  return key;
}

std::optional<crypto::Seed> parse_seed(std::string_view text) {
  return from_hex_fixed<32>(trim_unicode(text));
}

Result<std::optional<crypto::Seed>, std::string> read_seed_file(const std::filesystem::path& path) {
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) {
    // Only ENOENT maps to "no seed"; any other lstat failure is an error, so a caller never makes
    // a new key over an existing one.
    if (errno == ENOENT) return std::optional<crypto::Seed>{};
    return Err{"cannot read " + path.string() + ": " + system_error_text(errno)};
  }
  // Generous: surrounding white space is allowed, a file of any size is not.
  auto text = read_file_up_to(path, 1 << 20);
  if (!text) {
    if (text.error().too_large) return Err{path.string() + " must hold 64 hex characters"};
    return Err{"cannot read " + path.string() + ": " + text.error().text};
  }
  std::optional<crypto::Seed> seed = parse_seed(*text);
  // Wiped before the parse result is checked, so the seed text is cleared on the failure path too.
  wipe(text->data(), text->size());
  if (!seed) return Err{path.string() + " must hold 64 hex characters"};
  return seed;
}

Result<void, std::string> create_seed_file(const std::filesystem::path& path, const crypto::Seed& seed) {
  std::string hex = to_hex(seed);
  auto written = write_file_durably(path, hex, 0600, Existing::kKeep);
  // Cleared before the write result is checked, so a failed write also leaves no hex copy behind.
  wipe(hex.data(), hex.size());
  if (!written) return Err{"cannot write " + path.string() + ": " + written.error()};
  return {};
}

}  // namespace l1::node
