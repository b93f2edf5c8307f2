/*
 * Turns consensus messages to and from bytes through the codec and reads the fields that a
 * proposal and a vote share, dispatching on which alternative the variant holds. Verification
 * hands proposals to verify_proposal and checks votes here against the voter's policy.
 */
#include "consensus/message.h"

namespace l1::consensus {
namespace {

// The returned text names the kind of message whose encoding stopped the process.
std::string_view fatal_text(const Message& message) {
  return std::holds_alternative<Proposal>(message) ? "encode proposal" : "encode vote";
}

}  // namespace

Bytes encode_message(const Message& message) { return codec::encode(message, fatal_text(message)); }

void encode_message_into(Bytes& out, const Message& message) {
  codec::encode_into(out, message, fatal_text(message));
}

Result<Message, codec::DecodeError> decode_message(ByteSpan bytes) { return codec::decode<Message>(bytes); }

std::uint64_t message_height(const Message& message) {
  // One generic lambda serves both alternatives because each has `height` and `round` fields.
  return std::visit([](const auto& m) { return m.height; }, message);
}

std::uint32_t message_round(const Message& message) {
  return std::visit([](const auto& m) { return m.round; }, message);
}

ValidatorIndex message_signer(const Message& message) {
  if (const auto* p = std::get_if<Proposal>(&message)) return p->proposer;
  return std::get<validators::Vote>(message).validator;
}

bool verify_message(ChainId chain_id, const validators::ValidatorSet& set, std::uint64_t expected_height,
                    const Message& message, const SignatureChecker& checker) {
  if (const auto* p = std::get_if<Proposal>(&message)) {
    return verify_proposal(chain_id, set, expected_height, *p, checker);
  }
  const validators::Vote& v = std::get<validators::Vote>(message);
  // The index is checked before `set[v.validator]` so the lookup stays in range; with four
  // validators, index 4 is rejected here.
  if (v.height != expected_height || v.validator >= set.size()) return false;
  return checker.verify(set[v.validator].policy, validators::vote_hash(chain_id, v), v.signatures);
}

}  // namespace l1::consensus
