#include "node/verified_witnesses.h"

namespace l1::node {

std::size_t VerifiedWitnesses::KeyHasher::operator()(const ledger::WitnessKey& key) const {
  // The parts are hash outputs: a few bytes of each are uniform enough.
  return Hash32Hasher{}(key.witness) ^ (Hash32Hasher{}(key.sighash) * 31);
}

bool VerifiedWitnesses::contains(const ledger::WitnessKey& key) const {
  MutexLock hold(mu_);
  return known_.contains(key);
}

void VerifiedWitnesses::insert(const ledger::WitnessKey& key) {
  MutexLock hold(mu_);
  if (!known_.insert(key).second) return;
  order_.push_back(key);
  if (order_.size() > kCapacity) {
    known_.erase(order_.front());
    order_.pop_front();
  }
}

}  // namespace l1::node
