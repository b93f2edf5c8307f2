#include "node/node_state.h"

#include <utility>

#include "crypto/signature.h"

namespace l1::node {
namespace {

consensus::Signer signer_of(const NodeKey& key) {
  return consensus::Signer(key.policy, [keys = key.keypairs, policy = key.policy](const Hash32& message) {
    return crypto::sign_with(*keys, policy, message);
  });
}

}  // namespace

NodeState::NodeState(ledger::Genesis genesis_record, ledger::ChainTip genesis_tip, BlockLog blocks, VoteLog votes,
                     NodeKey validator, std::optional<NodeKey> faucet_key, std::vector<std::string> peer_list)
    : genesis(std::move(genesis_record)),
      tip(std::move(genesis_tip)),
      block_log(std::move(blocks)),
      vote_log(std::move(votes)),
      machine(tip.chain_id(), signer_of(validator)),
      validator_key(std::move(validator)),
      faucet(std::move(faucet_key)),
      peers(std::move(peer_list)),
      last_block(Clock::now() - std::chrono::milliseconds(600)) {}

}  // namespace l1::node
