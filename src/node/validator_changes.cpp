/*
 * Keeps what a light client needs to follow the validator set from genesis: the encoded genesis
 * start, and one entry per block after which voting power changed. Each entry is encoded from the
 * tip's state while that block is the tip. start resets the list, note appends in height order,
 * and first_after binary-searches it.
 */
#include "node/validator_changes.h"

#include <algorithm>

#include "codec/encoding.h"
#include "ledger/state/state_keys.h"
#include "light/light_client.h"
#include "util/fatal.h"

namespace l1::node {
namespace {

light::ProvenRegistry proven_registry(const state::StateTree& state) {
  const std::optional<ByteSpan> stored = state.get(ledger::registry_key());
  // A state without the registry stops the process.
  if (!stored) fatal("registry is always in the state");
  return {Bytes(stored->begin(), stored->end()), state.prove(ledger::registry_key())};
}

}  // namespace

void ValidatorChanges::start(const ledger::Header& genesis_header, const state::StateTree& genesis_state) {
  genesis_hash_ = genesis_header.hash();
  genesis_start_ = codec::encode(light::GenesisStart{genesis_header, proven_registry(genesis_state)}, "encode genesis");
  entries_.clear();
}

void ValidatorChanges::note(const ledger::Header& header, const validators::Commit& commit,
                            const ledger::ChainTip& tip) {
  // Compares the set that decided this block with the one deciding the next height; equal power
  // means no entry.
  if (light::same_voting_power(tip.last_validators(), tip.validators())) return;
  const light::SetChange change{header, commit, proven_registry(tip.state())};
  entries_.push_back({header.height, codec::encode(change, "encode validator change")});
}

std::size_t ValidatorChanges::first_after(std::uint64_t height) const {
  // upper_bound finds the first height strictly above. With entries at 10 and 20, height 10 gives
  // position 1 and height 5 gives 0.
  auto it = std::upper_bound(entries_.begin(), entries_.end(), height,
                             [](std::uint64_t h, const Entry& e) { return h < e.height; });
  return static_cast<std::size_t>(it - entries_.begin());
}

}  // namespace l1::node
