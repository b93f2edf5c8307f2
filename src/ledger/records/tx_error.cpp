/*
 * Renders a TxError as the sentence that submitters and logs see (text) or as its variant name
 * plus fields (debug_string), and streams the debugging form. The name table and the sentences
 * each switch over every TxErrorKind, so the empty string after each switch is reached only for a
 * value outside the enum. Only kNonce and kFeeTooLow carry fields, so only those two forms contain
 * numbers.
 */
#include "ledger/records/tx_error.h"

#include <ostream>

namespace l1::ledger {

// Each name is the enumerator spelling without the k prefix, and it begins every debugging form.
std::string_view tx_error_name(TxErrorKind kind) {
  switch (kind) {
    case TxErrorKind::kChainId: return "ChainId";
    case TxErrorKind::kPolicyNotRevealed: return "PolicyNotRevealed";
    case TxErrorKind::kBadReveal: return "BadReveal";
    case TxErrorKind::kUnexpectedReveal: return "UnexpectedReveal";
    case TxErrorKind::kBadSignature: return "BadSignature";
    case TxErrorKind::kNonce: return "Nonce";
    case TxErrorKind::kFeeTooLow: return "FeeTooLow";
    case TxErrorKind::kInsufficientBalance: return "InsufficientBalance";
    case TxErrorKind::kBadNewPolicy: return "BadNewPolicy";
    case TxErrorKind::kOverflow: return "Overflow";
    case TxErrorKind::kStakeTooSmall: return "StakeTooSmall";
    case TxErrorKind::kBadValidatorKey: return "BadValidatorKey";
    case TxErrorKind::kNotValidatorOwner: return "NotValidatorOwner";
    case TxErrorKind::kUnknownValidator: return "UnknownValidator";
    case TxErrorKind::kValidatorSetFull: return "ValidatorSetFull";
    case TxErrorKind::kLastValidator: return "LastValidator";
    case TxErrorKind::kTombstoned: return "Tombstoned";
    case TxErrorKind::kNotJailed: return "NotJailed";
    case TxErrorKind::kBadStakeProof: return "BadStakeProof";
    case TxErrorKind::kValidatorKeyUnbonding: return "ValidatorKeyUnbonding";
    case TxErrorKind::kBlockFull: return "BlockFull";
    case TxErrorKind::kTooLarge: return "TooLarge";
  }
  return "";
}

std::string TxError::text() const {
  switch (kind) {
    case TxErrorKind::kChainId: return "wrong chain id";
    // The three reveal kinds split the policy cases: no policy registered and none revealed, a
    // revealed policy that fails to match, and a reveal when a policy is already registered.
    case TxErrorKind::kPolicyNotRevealed: return "account has no registered policy and the witness reveals none";
    case TxErrorKind::kBadReveal: return "revealed policy does not match the sender address or is malformed";
    case TxErrorKind::kUnexpectedReveal: return "witness reveals a policy but the account already has one";
    case TxErrorKind::kBadSignature: return "signatures do not satisfy the account policy";
    case TxErrorKind::kNonce:
      // nonce(5, 7) reads "nonce 7 does not match account nonce 5": expected is the account's
      // nonce, and got is the transaction's.
      return "nonce " + std::to_string(got) + " does not match account nonce " + std::to_string(expected);
    case TxErrorKind::kFeeTooLow:
      // fee_too_low(3500, 2000) reads "fee 3500 exceeds max_fee 2000": fee is the base fee due,
      // and max_fee is the sender's cap.
      return "fee " + std::to_string(fee) + " exceeds max_fee " + std::to_string(max_fee);
    case TxErrorKind::kInsufficientBalance: return "insufficient balance";
    case TxErrorKind::kBadNewPolicy: return "new policy is malformed";
    case TxErrorKind::kOverflow: return "balance overflow";
    case TxErrorKind::kStakeTooSmall: return "a new validator must lock at least 10,000 coins";
    case TxErrorKind::kBadValidatorKey: return "the validator key is malformed";
    case TxErrorKind::kNotValidatorOwner: return "that validator belongs to a different account";
    case TxErrorKind::kUnknownValidator: return "no such validator";
    case TxErrorKind::kValidatorSetFull: return "the validator set is full";
    case TxErrorKind::kLastValidator: return "the last validator cannot leave";
    case TxErrorKind::kTombstoned: return "that validator was removed for signing two ways and cannot return";
    case TxErrorKind::kNotJailed: return "that validator is not set aside";
    case TxErrorKind::kBadStakeProof: return "the node has not agreed to be this account's validator";
    case TxErrorKind::kValidatorKeyUnbonding: return "that validator key still has withdrawn coins unlocking";
    case TxErrorKind::kBlockFull: return "the block has no room left for this transaction";
    // 128 KB is 131072 bytes, the value of kMaxTxBytes; the text is fixed and is not built from
    // that constant.
    case TxErrorKind::kTooLarge: return "transaction is larger than the limit of 128 KB";
  }
  return "";
}

// Other kinds print only the name, such as "Overflow"; kFeeTooLow prints "FeeTooLow { fee: 3500,
// max_fee: 2000 }".
std::string TxError::debug_string() const {
  std::string out(tx_error_name(kind));
  if (kind == TxErrorKind::kNonce) {
    out += " { expected: " + std::to_string(expected) + ", got: " + std::to_string(got) + " }";
  } else if (kind == TxErrorKind::kFeeTooLow) {
    out += " { fee: " + std::to_string(fee) + ", max_fee: " + std::to_string(max_fee) + " }";
  }
  return out;
}

// Prints debug_string(), so test failures show the fields rather than the sentence.
std::ostream& operator<<(std::ostream& out, const TxError& error) { return out << error.debug_string(); }

}  // namespace l1::ledger
