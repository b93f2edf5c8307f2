// Consensus messages: a proposal or a vote, the unit that the vote log
// stores, that peers exchange and that the state machine consumes.
#pragma once

#include <cstdint>
#include <variant>

#include "codec/decode_error.h"
#include "consensus/proposal.h"
#include "consensus/signature_checker.h"
#include "util/bytes.h"
#include "util/result.h"
#include "validators/validator_set.h"
#include "validators/vote.h"

namespace l1::consensus {

// Variant byte 0 = proposal, 1 = vote, then the record's fields.
using Message = std::variant<Proposal, validators::Vote>;

// An over-long list stops the process ("encode proposal" or "encode vote").
Bytes encode_message(const Message& message);
// Appends the encoding (same stops).
void encode_message_into(Bytes& out, const Message& message);
Result<Message, codec::DecodeError> decode_message(ByteSpan bytes);

std::uint64_t message_height(const Message& message);
std::uint32_t message_round(const Message& message);
// The proposer of a proposal or the voter of a vote.
ValidatorIndex message_signer(const Message& message);

// A vote as verify_vote checks it, a proposal as verify_proposal does.
bool verify_message(ChainId chain_id, const validators::ValidatorSet& set, std::uint64_t expected_height,
                    const Message& message, const SignatureChecker& checker = real_signatures());

}  // namespace l1::consensus
