#include "node/node_key.h"

#include <fstream>
#include <iterator>

#include "util/hex.h"
#include "util/secret.h"
#include "util/text.h"

namespace l1::node {

NodeKey NodeKey::from_seed(const crypto::Seed& seed) {
  std::vector<crypto::Keypair> pairs;
  pairs.push_back(crypto::Keypair::from_seed(crypto::SchemeId::kMlDsa65, seed));
  NodeKey key;
  key.policy = crypto::AuthPolicy::single(pairs.front().public_key());
  key.address = key.policy.address();
  key.keypairs = std::make_shared<const std::vector<crypto::Keypair>>(std::move(pairs));
  return key;
}

std::optional<crypto::Seed> parse_seed(std::string_view text) {
  return from_hex_fixed<32>(trim_unicode(text));
}

Result<std::optional<crypto::Seed>, std::string> read_seed_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::optional<crypto::Seed>{};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    wipe(text.data(), text.size());
    return std::optional<crypto::Seed>{};
  }
  std::optional<crypto::Seed> seed = parse_seed(text);
  wipe(text.data(), text.size());
  if (!seed) return Err{path.string() + " must hold 64 hex characters"};
  return seed;
}

}  // namespace l1::node
