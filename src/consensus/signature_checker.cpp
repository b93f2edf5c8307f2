/*
 * Forwards each check unchanged to the crypto and validators library functions. real_signatures
 * returns one function-local static, built on first call and kept until program exit, so callers
 * may hold a reference to it for as long as they need.
 */
#include "consensus/signature_checker.h"

namespace l1::consensus {
namespace {

class RealSignatures final : public SignatureChecker {
 public:
  bool verify(const crypto::AuthPolicy& policy, const Hash32& message,
              std::span<const crypto::IndexedSig> signatures) const override {
    return crypto::verify(policy, message, signatures);
  }
  bool verify_commit(const validators::ValidatorSet& set, validators::ChainId chain_id, std::uint64_t height,
                     const Hash32& block, const validators::Commit& commit) const override {
    return validators::verify_commit(set, chain_id, height, block, commit);
  }
};

}  // namespace

const SignatureChecker& real_signatures() {
  static const RealSignatures checker;
  return checker;
}

}  // namespace l1::consensus
