// Why a transaction is refused. The pool, execution inside a block and the
// staking actions all answer with one of these; the order and the texts are
// part of the API and of block-error messages, so neither may change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace l1::ledger {

enum class TxErrorKind : std::uint8_t {
  kChainId,
  kPolicyNotRevealed,
  kBadReveal,
  kUnexpectedReveal,
  kBadSignature,
  kNonce,
  kFeeTooLow,
  kInsufficientBalance,
  kBadNewPolicy,
  kOverflow,
  kStakeTooSmall,
  kBadValidatorKey,
  kNotValidatorOwner,
  kUnknownValidator,
  kValidatorSetFull,
  kLastValidator,
  kTombstoned,
  kNotJailed,
  kBadStakeProof,
  kValidatorKeyUnbonding,
  kBlockFull,
  kTooLarge,
};

inline constexpr std::size_t kTxErrorKinds = 22;

// The variant's name as the debugging form prints it ("FeeTooLow").
std::string_view tx_error_name(TxErrorKind kind);

struct TxError {
  TxErrorKind kind = TxErrorKind::kChainId;
  // Set for Nonce only: the account's nonce and the transaction's.
  std::uint64_t expected = 0;
  std::uint64_t got = 0;
  // Set for FeeTooLow only: the base fee due and the transaction's max_fee.
  std::uint64_t fee = 0;
  std::uint64_t max_fee = 0;

  // The kinds without fields.
  static TxError of(TxErrorKind k) { return {k, 0, 0, 0, 0}; }
  static TxError nonce(std::uint64_t expected_nonce, std::uint64_t got_nonce) {
    return {TxErrorKind::kNonce, expected_nonce, got_nonce, 0, 0};
  }
  static TxError fee_too_low(std::uint64_t due, std::uint64_t max) {
    return {TxErrorKind::kFeeTooLow, 0, 0, due, max};
  }

  // What the submitter and the logs see.
  std::string text() const;
  // The variant with its fields: "Nonce { expected: 5, got: 7 }".
  std::string debug_string() const;

  bool operator==(const TxError&) const = default;
};

// Prints the debugging form (test failures, diagnostics).
std::ostream& operator<<(std::ostream& out, const TxError& error);

}  // namespace l1::ledger
