// Refusal reasons: fixed order, fixed texts, and the debugging form.
#include <gtest/gtest.h>

#include <sstream>

#include "ledger/records/tx_error.h"

namespace l1::ledger {
namespace {

// The table checks each kind three ways: its numeric value must equal its row's position,
// tx_error_name must return the row's name, and, where a text is given, a TxError built from the
// kind alone must give that text and a debug form equal to the bare name.
TEST(TxError, OrderNamesAndTexts) {
  // A null text marks a kind whose text embeds field values, such as Nonce and FeeTooLow; those
  // are checked through their factories in the next test.
  struct Row {
    TxErrorKind kind;
    const char* name;
    const char* text;
  };
  // Row i must be variant number i.
  const Row rows[] = {
      {TxErrorKind::kChainId, "ChainId", "wrong chain id"},
      {TxErrorKind::kPolicyNotRevealed, "PolicyNotRevealed",
       "account has no registered policy and the witness reveals none"},
      {TxErrorKind::kBadReveal, "BadReveal", "revealed policy does not match the sender address or is malformed"},
      {TxErrorKind::kUnexpectedReveal, "UnexpectedReveal", "witness reveals a policy but the account already has one"},
      {TxErrorKind::kBadSignature, "BadSignature", "signatures do not satisfy the account policy"},
      {TxErrorKind::kNonce, "Nonce", nullptr},
      {TxErrorKind::kFeeTooLow, "FeeTooLow", nullptr},
      {TxErrorKind::kInsufficientBalance, "InsufficientBalance", "insufficient balance"},
      {TxErrorKind::kBadNewPolicy, "BadNewPolicy", "new policy is malformed"},
      {TxErrorKind::kOverflow, "Overflow", "balance overflow"},
      {TxErrorKind::kStakeTooSmall, "StakeTooSmall", "a new validator must lock at least 10,000 coins"},
      {TxErrorKind::kBadValidatorKey, "BadValidatorKey", "the validator key is malformed"},
      {TxErrorKind::kNotValidatorOwner, "NotValidatorOwner", "that validator belongs to a different account"},
      {TxErrorKind::kUnknownValidator, "UnknownValidator", "no such validator"},
      {TxErrorKind::kValidatorSetFull, "ValidatorSetFull", "the validator set is full"},
      {TxErrorKind::kLastValidator, "LastValidator", "the last validator cannot leave"},
      {TxErrorKind::kTombstoned, "Tombstoned", "that validator was removed for signing two ways and cannot return"},
      {TxErrorKind::kNotJailed, "NotJailed", "that validator is not set aside"},
      {TxErrorKind::kBadStakeProof, "BadStakeProof", "the node has not agreed to be this account's validator"},
      {TxErrorKind::kValidatorKeyUnbonding, "ValidatorKeyUnbonding",
       "that validator key still has withdrawn coins unlocking"},
      {TxErrorKind::kBlockFull, "BlockFull", "the block has no room left for this transaction"},
      {TxErrorKind::kTooLarge, "TooLarge", "transaction is larger than the limit of 128 KB"},
  };
  // Tying the table's length to kTxErrorKinds means a new variant without a row here fails to
  // compile rather than going untested.
  static_assert(std::size(rows) == kTxErrorKinds);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    // The cast compares the enumerator's value with the row index, so kNonce must be 5 and
    // kTooLarge 21; reordering the enum breaks this line.
    EXPECT_EQ(static_cast<std::size_t>(r.kind), i) << r.name;
    EXPECT_EQ(tx_error_name(r.kind), r.name);
    // Rows without a text still had their order and name checked above; only the bare-kind text
    // and debug form are skipped.
    if (r.text == nullptr) continue;
    TxError e{r.kind};
    EXPECT_EQ(e.text(), r.text) << r.name;
    EXPECT_EQ(e.debug_string(), r.name);
  }
}

// The factories take the expected value first: nonce(5, 7) means the account expects 5 and the
// transaction sent 7, so 7 comes first in the text and 5 last.
TEST(TxError, FieldsFillThePlaceholders) {
  const TxError nonce = TxError::nonce(5, 7);
  EXPECT_EQ(nonce.text(), "nonce 7 does not match account nonce 5");
  EXPECT_EQ(nonce.debug_string(), "Nonce { expected: 5, got: 7 }");

  const TxError fee = TxError::fee_too_low(3413, 3000);
  EXPECT_EQ(fee.text(), "fee 3413 exceeds max_fee 3000");
  EXPECT_EQ(fee.debug_string(), "FeeTooLow { fee: 3413, max_fee: 3000 }");

  // Streaming a TxError writes exactly its debug form.
  std::ostringstream out;
  out << fee;
  EXPECT_EQ(out.str(), fee.debug_string());
  // Equality looks at the fields and not only the kind, so swapping expected and got gives a
  // different error.
  EXPECT_NE(TxError::nonce(5, 7), TxError::nonce(7, 5));
}

}  // namespace
}  // namespace l1::ledger
