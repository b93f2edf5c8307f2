/*
 * Turns a BlockError into text in two forms: text() gives the sentence that peers and logs see,
 * and debug_string() gives the block_error_name of the variant followed by that variant's fields.
 * operator<< prints the debugging form. Each switch covers every BlockErrorKind, so the empty
 * string after it is reached only for a value outside the enum.
 */
#include "ledger/records/block_error.h"

#include <ostream>

namespace l1::ledger {

// Each name is the enumerator spelling without the k prefix, and it begins every debugging form,
// so renaming one changes diagnostics and test output.
std::string_view block_error_name(BlockErrorKind kind) {
  switch (kind) {
    case BlockErrorKind::kVersion: return "Version";
    case BlockErrorKind::kChainId: return "ChainId";
    case BlockErrorKind::kHeight: return "Height";
    case BlockErrorKind::kParent: return "Parent";
    case BlockErrorKind::kTimestamp: return "Timestamp";
    case BlockErrorKind::kProposer: return "Proposer";
    case BlockErrorKind::kCommit: return "Commit";
    case BlockErrorKind::kLastCommit: return "LastCommit";
    case BlockErrorKind::kEvidence: return "Evidence";
    case BlockErrorKind::kTooLarge: return "TooLarge";
    case BlockErrorKind::kShape: return "Shape";
    case BlockErrorKind::kTxRoot: return "TxRoot";
    case BlockErrorKind::kWitnessRoot: return "WitnessRoot";
    case BlockErrorKind::kTx: return "Tx";
    case BlockErrorKind::kStateRoot: return "StateRoot";
  }
  return "";
}

std::string BlockError::text() const {
  switch (kind) {
    case BlockErrorKind::kVersion:
      // Each case reads only the fields that its factory sets: version here, tip and got for
      // kHeight, index with reason or tx for kEvidence and kTx, and bodies and witnesses for
      // kShape.
      return "block uses protocol version " + std::to_string(version) + ", which this software does not implement";
    case BlockErrorKind::kChainId: return "wrong chain id";
    case BlockErrorKind::kHeight:
      // height(4, 6) reads "height 6 does not extend tip height 4".
      return "height " + std::to_string(got) + " does not extend tip height " + std::to_string(tip);
    case BlockErrorKind::kParent: return "parent hash does not match the tip";
    case BlockErrorKind::kTimestamp: return "timestamp does not advance";
    case BlockErrorKind::kProposer: return "proposer is not a validator";
    case BlockErrorKind::kCommit: return "block is not signed by more than two-thirds of the validators";
    case BlockErrorKind::kLastCommit: return "the signatures carried for the previous block are not valid";
    case BlockErrorKind::kEvidence: return "evidence " + std::to_string(index) + " invalid: " + reason;
    case BlockErrorKind::kTooLarge: return "too many transactions or pieces of evidence";
    case BlockErrorKind::kShape:
      return "block has " + std::to_string(bodies) + " bodies but " + std::to_string(witnesses) + " witnesses";
    case BlockErrorKind::kTxRoot: return "transaction root mismatch";
    case BlockErrorKind::kWitnessRoot: return "witness root mismatch";
    // Nests the transaction's own sentence, for example "transaction 2 invalid: wrong chain id".
    case BlockErrorKind::kTx: return "transaction " + std::to_string(index) + " invalid: " + tx.text();
    case BlockErrorKind::kStateRoot: return "state root mismatch";
  }
  return "";
}

// Kinds with fields append them in braces, and kVersion appends its version in parentheses; the
// other kinds print only their name, such as "Commit".
std::string BlockError::debug_string() const {
  std::string out(block_error_name(kind));
  switch (kind) {
    case BlockErrorKind::kVersion: out += "(" + std::to_string(version) + ")"; break;
    case BlockErrorKind::kHeight:
      out += " { tip: " + std::to_string(tip) + ", got: " + std::to_string(got) + " }";
      break;
    case BlockErrorKind::kEvidence:
      out += " { index: " + std::to_string(index) + ", reason: \"" + reason + "\" }";
      break;
    case BlockErrorKind::kShape:
      out += " { bodies: " + std::to_string(bodies) + ", witnesses: " + std::to_string(witnesses) + " }";
      break;
    case BlockErrorKind::kTx:
      // The nested error uses its debugging form, giving "Tx { index: 0, error: Nonce { expected:
      // 5, got: 7 } }".
      out += " { index: " + std::to_string(index) + ", error: " + tx.debug_string() + " }";
      break;
    // These kinds carry no fields and print only their name.
    case BlockErrorKind::kChainId:
    case BlockErrorKind::kParent:
    case BlockErrorKind::kTimestamp:
    case BlockErrorKind::kProposer:
    case BlockErrorKind::kCommit:
    case BlockErrorKind::kLastCommit:
    case BlockErrorKind::kTooLarge:
    case BlockErrorKind::kTxRoot:
    case BlockErrorKind::kWitnessRoot:
    case BlockErrorKind::kStateRoot: break;
  }
  return out;
}

// Streams debug_string(), not text().
std::ostream& operator<<(std::ostream& out, const BlockError& error) { return out << error.debug_string(); }

}  // namespace l1::ledger
