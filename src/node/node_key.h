// A key the node signs with: the validator key (always present) and the
// faucet key (when the folder holds one). Both are single ML-DSA-65 keys made
// from a 64-hex-digit seed.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/auth_policy.h"
#include "crypto/keypair.h"
#include "util/result.h"

namespace l1::node {

struct NodeKey {
  crypto::AuthPolicy policy;
  crypto::Address address{};
  // Shared so the consensus signer and the stake-proof handler use one copy.
  std::shared_ptr<const std::vector<crypto::Keypair>> keypairs;

  static NodeKey from_seed(const crypto::Seed& seed);
};

// A seed text trimmed of surrounding white space: exactly 64 hexadecimal
// digits (either case), or nothing.
std::optional<crypto::Seed> parse_seed(std::string_view text);

// The seed in a file: nothing only when no such file exists. A file that
// is there but cannot be read is an error ("cannot read {path}: {}"), never
// "no key": a caller would then make a new key in its place. One that holds
// anything but a seed: "{path} must hold 64 hex characters".
Result<std::optional<crypto::Seed>, std::string> read_seed_file(const std::filesystem::path& path);

// Stores a new seed as 64 lower-case hex digits in a file that must not
// exist yet, owner-only (0600), so that a crash leaves no file or a whole
// one. Error: "cannot write {path}: {}".
Result<void, std::string> create_seed_file(const std::filesystem::path& path, const crypto::Seed& seed);

}  // namespace l1::node
