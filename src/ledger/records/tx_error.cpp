#include "ledger/records/tx_error.h"

#include <ostream>

namespace l1::ledger {

std::string_view tx_error_name(TxErrorKind kind) {
  switch (kind) {
    case TxErrorKind::ChainId: return "ChainId";
    case TxErrorKind::PolicyNotRevealed: return "PolicyNotRevealed";
    case TxErrorKind::BadReveal: return "BadReveal";
    case TxErrorKind::UnexpectedReveal: return "UnexpectedReveal";
    case TxErrorKind::BadSignature: return "BadSignature";
    case TxErrorKind::Nonce: return "Nonce";
    case TxErrorKind::FeeTooLow: return "FeeTooLow";
    case TxErrorKind::InsufficientBalance: return "InsufficientBalance";
    case TxErrorKind::BadNewPolicy: return "BadNewPolicy";
    case TxErrorKind::Overflow: return "Overflow";
    case TxErrorKind::StakeTooSmall: return "StakeTooSmall";
    case TxErrorKind::BadValidatorKey: return "BadValidatorKey";
    case TxErrorKind::NotValidatorOwner: return "NotValidatorOwner";
    case TxErrorKind::UnknownValidator: return "UnknownValidator";
    case TxErrorKind::ValidatorSetFull: return "ValidatorSetFull";
    case TxErrorKind::LastValidator: return "LastValidator";
    case TxErrorKind::Tombstoned: return "Tombstoned";
    case TxErrorKind::NotJailed: return "NotJailed";
    case TxErrorKind::BadStakeProof: return "BadStakeProof";
    case TxErrorKind::ValidatorKeyUnbonding: return "ValidatorKeyUnbonding";
    case TxErrorKind::BlockFull: return "BlockFull";
    case TxErrorKind::TooLarge: return "TooLarge";
  }
  return "";
}

std::string TxError::text() const {
  switch (kind) {
    case TxErrorKind::ChainId: return "wrong chain id";
    case TxErrorKind::PolicyNotRevealed: return "account has no registered policy and the witness reveals none";
    case TxErrorKind::BadReveal: return "revealed policy does not match the sender address or is malformed";
    case TxErrorKind::UnexpectedReveal: return "witness reveals a policy but the account already has one";
    case TxErrorKind::BadSignature: return "signatures do not satisfy the account policy";
    case TxErrorKind::Nonce:
      return "nonce " + std::to_string(got) + " does not match account nonce " + std::to_string(expected);
    case TxErrorKind::FeeTooLow:
      return "fee " + std::to_string(fee) + " exceeds max_fee " + std::to_string(max_fee);
    case TxErrorKind::InsufficientBalance: return "insufficient balance";
    case TxErrorKind::BadNewPolicy: return "new policy is malformed";
    case TxErrorKind::Overflow: return "balance overflow";
    case TxErrorKind::StakeTooSmall: return "a new validator must lock at least 10,000 coins";
    case TxErrorKind::BadValidatorKey: return "the validator key is malformed";
    case TxErrorKind::NotValidatorOwner: return "that validator belongs to a different account";
    case TxErrorKind::UnknownValidator: return "no such validator";
    case TxErrorKind::ValidatorSetFull: return "the validator set is full";
    case TxErrorKind::LastValidator: return "the last validator cannot leave";
    case TxErrorKind::Tombstoned: return "that validator was removed for signing two ways and cannot return";
    case TxErrorKind::NotJailed: return "that validator is not set aside";
    case TxErrorKind::BadStakeProof: return "the node has not agreed to be this account's validator";
    case TxErrorKind::ValidatorKeyUnbonding: return "that validator key still has withdrawn coins unlocking";
    case TxErrorKind::BlockFull: return "the block has no room left for this transaction";
    case TxErrorKind::TooLarge: return "transaction is larger than the limit of 128 KB";
  }
  return "";
}

std::string TxError::debug_string() const {
  std::string out(tx_error_name(kind));
  if (kind == TxErrorKind::Nonce) {
    out += " { expected: " + std::to_string(expected) + ", got: " + std::to_string(got) + " }";
  } else if (kind == TxErrorKind::FeeTooLow) {
    out += " { fee: " + std::to_string(fee) + ", max_fee: " + std::to_string(max_fee) + " }";
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const TxError& error) { return out << error.debug_string(); }

}  // namespace l1::ledger
