#include "ledger/records/block_error.h"

#include <ostream>

namespace l1::ledger {

std::string_view block_error_name(BlockErrorKind kind) {
  switch (kind) {
    case BlockErrorKind::Version: return "Version";
    case BlockErrorKind::ChainId: return "ChainId";
    case BlockErrorKind::Height: return "Height";
    case BlockErrorKind::Parent: return "Parent";
    case BlockErrorKind::Timestamp: return "Timestamp";
    case BlockErrorKind::Proposer: return "Proposer";
    case BlockErrorKind::Commit: return "Commit";
    case BlockErrorKind::LastCommit: return "LastCommit";
    case BlockErrorKind::Evidence: return "Evidence";
    case BlockErrorKind::TooLarge: return "TooLarge";
    case BlockErrorKind::Shape: return "Shape";
    case BlockErrorKind::TxRoot: return "TxRoot";
    case BlockErrorKind::WitnessRoot: return "WitnessRoot";
    case BlockErrorKind::Tx: return "Tx";
    case BlockErrorKind::StateRoot: return "StateRoot";
  }
  return "";
}

std::string BlockError::text() const {
  switch (kind) {
    case BlockErrorKind::Version:
      return "block uses protocol version " + std::to_string(version) + ", which this software does not implement";
    case BlockErrorKind::ChainId: return "wrong chain id";
    case BlockErrorKind::Height:
      return "height " + std::to_string(got) + " does not extend tip height " + std::to_string(tip);
    case BlockErrorKind::Parent: return "parent hash does not match the tip";
    case BlockErrorKind::Timestamp: return "timestamp does not advance";
    case BlockErrorKind::Proposer: return "proposer is not a validator";
    case BlockErrorKind::Commit: return "block is not signed by more than two-thirds of the validators";
    case BlockErrorKind::LastCommit: return "the signatures carried for the previous block are not valid";
    case BlockErrorKind::Evidence: return "evidence " + std::to_string(index) + " invalid: " + reason;
    case BlockErrorKind::TooLarge: return "too many transactions or pieces of evidence";
    case BlockErrorKind::Shape:
      return "block has " + std::to_string(bodies) + " bodies but " + std::to_string(witnesses) + " witnesses";
    case BlockErrorKind::TxRoot: return "transaction root mismatch";
    case BlockErrorKind::WitnessRoot: return "witness root mismatch";
    case BlockErrorKind::Tx: return "transaction " + std::to_string(index) + " invalid: " + tx.text();
    case BlockErrorKind::StateRoot: return "state root mismatch";
  }
  return "";
}

std::string BlockError::debug_string() const {
  std::string out(block_error_name(kind));
  switch (kind) {
    case BlockErrorKind::Version: out += "(" + std::to_string(version) + ")"; break;
    case BlockErrorKind::Height:
      out += " { tip: " + std::to_string(tip) + ", got: " + std::to_string(got) + " }";
      break;
    case BlockErrorKind::Evidence:
      out += " { index: " + std::to_string(index) + ", reason: \"" + reason + "\" }";
      break;
    case BlockErrorKind::Shape:
      out += " { bodies: " + std::to_string(bodies) + ", witnesses: " + std::to_string(witnesses) + " }";
      break;
    case BlockErrorKind::Tx:
      out += " { index: " + std::to_string(index) + ", error: " + tx.debug_string() + " }";
      break;
    case BlockErrorKind::ChainId:
    case BlockErrorKind::Parent:
    case BlockErrorKind::Timestamp:
    case BlockErrorKind::Proposer:
    case BlockErrorKind::Commit:
    case BlockErrorKind::LastCommit:
    case BlockErrorKind::TooLarge:
    case BlockErrorKind::TxRoot:
    case BlockErrorKind::WitnessRoot:
    case BlockErrorKind::StateRoot: break;
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const BlockError& error) { return out << error.debug_string(); }

}  // namespace l1::ledger
