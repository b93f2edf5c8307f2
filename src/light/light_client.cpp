/*
 * Verifies headers and state values against a validator set that the client moves forward only
 * through proven set changes. proven_set() checks the registry bytes under a state root and
 * derives a set from them, and the constructor or start() seeds the client at the genesis.
 * apply_change() checks a header with the set in force before adopting the set its registry
 * proves, and verify_header() checks later headers with that set.
 */
#include "light/light_client.h"

#include "ledger/staking/registry.h"
#include "ledger/state/state_keys.h"

namespace l1::light {

std::string_view error_text(LightError error) {
  switch (error) {
    case LightError::kNotTheGenesis: return "the genesis does not match the trusted genesis hash";
    case LightError::kRegistryProof: return "the validator registry does not match the signed state root";
    case LightError::kRegistryUnreadable: return "the validator registry is not readable";
    case LightError::kNoValidSet: return "the validator registry gives no valid validator set";
    case LightError::kOtherChain: return "the block belongs to another chain";
    case LightError::kNotAfter: return "the block is older than the validator set it is checked with";
    case LightError::kNotSigned: return "the block is not signed by more than two thirds of the validators";
    case LightError::kStateProof: return "the value does not match the signed state root";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown light client error";
}

bool same_voting_power(const validators::ValidatorSet& a, const validators::ValidatorSet& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Compared index by index, so the same validators in another order count as different.
    if (a[i].power != b[i].power || !(a[i].policy == b[i].policy)) return false;
  }
  return true;
}

Result<validators::ValidatorSet, LightError> proven_set(const Hash32& state_root, const ProvenRegistry& proven) {
  // The proof covers the raw bytes and is checked before decoding, so unproven bytes are never
  // parsed.
  if (!state::verify_proof(state_root, ledger::registry_key(), ByteSpan(proven.registry), proven.proof)) {
    return Err{LightError::kRegistryProof};
  }
  auto registry = codec::decode<ledger::Registry>(proven.registry);
  if (!registry) return Err{LightError::kRegistryUnreadable};
  validators::ValidatorSet set = ledger::validator_set_of(*registry);
  // A registry that decodes but gives a set reporting a problem is rejected.
  if (set.problem()) return Err{LightError::kNoValidSet};
  return set;
}

LightClient::LightClient(const ledger::GenesisState& genesis)
    : genesis_hash_(genesis.hash),
      chain_id_(genesis.header.chain_id),
      height_(0),
      last_hash_(genesis.hash),
      set_(genesis.validator_set) {}

Result<LightClient, LightError> LightClient::start(const Hash32& genesis_hash, const GenesisStart& served) {
  // Both height 0 and the hash must match; the chain id is then taken from this header, which is
  // trusted because its hash is.
  if (served.header.height != 0 || served.header.hash() != genesis_hash) return Err{LightError::kNotTheGenesis};
  auto set = proven_set(served.header.state_root, served.registry);
  if (!set) return Err{set.error()};
  // height_ stays 0 from the default constructor.
  LightClient client;
  client.genesis_hash_ = genesis_hash;
  client.chain_id_ = served.header.chain_id;
  client.last_hash_ = genesis_hash;
  client.set_ = std::move(*set);
  return client;
}

Result<void, LightError> LightClient::verify_header(const ledger::Header& header,
                                                    const validators::Commit& commit) const {
  if (header.chain_id != chain_id_) return Err{LightError::kOtherChain};
  // The tip may be the block that changed the set: its own commit was checked with the set before.
  if (header.height == height_ && header.hash() == last_hash_) return {};
  // The set in force decides only blocks above height_. Example: with height_ 40, a header at
  // height 40 passes only as the stored tip, and one at height 39 fails.
  if (header.height <= height_) return Err{LightError::kNotAfter};
  if (!validators::verify_commit(set_, chain_id_, header.height, header.hash(), commit)) {
    return Err{LightError::kNotSigned};
  }
  return {};
}

Result<void, LightError> LightClient::apply_change(const SetChange& change) {
  // The header is checked with the old set before the new registry is proven, and no member
  // changes until both checks pass, so a failed change leaves the client as it was.
  if (auto checked = verify_header(change.header, change.commit); !checked) return checked;
  auto set = proven_set(change.header.state_root, change.registry);
  if (!set) return Err{set.error()};
  height_ = change.header.height;
  last_hash_ = change.header.hash();
  set_ = std::move(*set);
  return {};
}

Result<void, LightError> LightClient::verify_state(const ledger::Header& verified, const Hash32& key,
                                                   std::optional<ByteSpan> value, const state::Proof& proof) {
  // Static: the caller must pass a header that verify_header accepted. The proof checks a present
  // value and a proven absence alike.
  if (!state::verify_proof(verified.state_root, key, value, proof)) return Err{LightError::kStateProof};
  return {};
}

}  // namespace l1::light
