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

// The seed in a file: nothing when the file cannot be read at all, an error
// "{path} must hold 64 hex characters" when it can but holds something else.
Result<std::optional<crypto::Seed>, std::string> read_seed_file(const std::filesystem::path& path);

}  // namespace l1::node
