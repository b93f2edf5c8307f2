// A light client: follows the validator set from the genesis through the
// blocks where it changes, checking each change with the set it already
// trusts, so that a header at the tip and a state proof under it can be
// checked without the chain. Plain C++ (no threads, no exceptions), shared by
// the wallet's WebAssembly module and the node.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "codec/encoding.h"
#include "ledger/genesis/genesis.h"
#include "ledger/records/block.h"
#include "state/proof.h"
#include "util/bytes.h"
#include "util/result.h"
#include "validators/commit.h"
#include "validators/validator_set.h"

namespace l1::light {

enum class LightError : std::uint8_t {
  kNotTheGenesis,     // the header's hash is not the trusted genesis hash, or its height is not 0
  kRegistryProof,     // the registry is not the one under the header's state root
  kRegistryUnreadable,
  kNoValidSet,        // the proven registry gives no valid validator set
  kOtherChain,        // the header carries another chain id
  kNotAfter,          // the header is not above the height the set was taken at
  kNotSigned,         // the commit lacks more than two thirds of the trusted set's power
  kStateProof,        // a value does not match the header's state root
};
std::string_view error_text(LightError error);

// True when both sets give the same validators the same power in the same
// order. Priorities move with every block and play no part in a commit.
bool same_voting_power(const validators::ValidatorSet& a, const validators::ValidatorSet& b);

// The registry of a block's state with its proof under that block's state
// root: what a client needs to learn the set that decides the next block.
struct ProvenRegistry {
  Bytes registry;  // the encoded registry as stored
  state::Proof proof;

  bool operator==(const ProvenRegistry&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.registry, self.proof); }
};

// Where a node starts a client: the genesis header and its registry.
struct GenesisStart {
  ledger::Header header;
  ProvenRegistry registry;

  bool operator==(const GenesisStart&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.header, self.registry); }
};

// Block H after which the set changes: its header, the commit by which the
// set in force at H decided it, and the registry after H, from which the set
// of H + 1 onwards is derived.
struct SetChange {
  ledger::Header header;
  validators::Commit commit;
  ProvenRegistry registry;

  bool operator==(const SetChange&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.header, self.commit, self.registry); }
};

class LightClient {
 public:
  // From a genesis the ledger built (the node's own, trusted).
  explicit LightClient(const ledger::GenesisState& genesis);

  // From the trusted genesis hash and what a node served for it.
  static Result<LightClient, LightError> start(const Hash32& genesis_hash, const GenesisStart& served);

  // Checks the change's commit with the set in force and moves to the set
  // the proven registry gives. Changes must come in height order; on error
  // nothing changes.
  Result<void, LightError> apply_change(const SetChange& change);

  // A header above the last change, decided by the set in force; or the
  // block of the last change itself (or the genesis), checked when applied.
  Result<void, LightError> verify_header(const ledger::Header& header, const validators::Commit& commit) const;

  // A state value (or its absence) under a header verify_header accepted.
  static Result<void, LightError> verify_state(const ledger::Header& verified, const Hash32& key,
                                               std::optional<ByteSpan> value, const state::Proof& proof);

  const Hash32& genesis_hash() const { return genesis_hash_; }
  std::uint32_t chain_id() const { return chain_id_; }
  // The block whose state gave the set in force (0: the genesis); the set
  // decides every block above it until the next change.
  std::uint64_t height() const { return height_; }
  const validators::ValidatorSet& validators() const { return set_; }

  // What a client keeps between sessions; decode it only from its own store.
  template <class S, class Self>
  static void fields(S& s, Self& self) {
    s(self.genesis_hash_, self.chain_id_, self.height_, self.last_hash_, self.set_);
  }
  LightClient() = default;

 private:
  Hash32 genesis_hash_{};
  std::uint32_t chain_id_ = 0;
  std::uint64_t height_ = 0;
  Hash32 last_hash_{};  // of the block at height_
  validators::ValidatorSet set_;
};

// The set that a proven registry gives under a state root.
Result<validators::ValidatorSet, LightError> proven_set(const Hash32& state_root, const ProvenRegistry& proven);

}  // namespace l1::light
