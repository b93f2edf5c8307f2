// Every domain tag of the system, in one place. Each use of the hash has its
// own tag so that the same bytes hashed for two purposes never collide.
#pragma once

#include <cstdint>
#include <string_view>

namespace l1::codec {

enum class Tag : std::uint8_t {
  kTxId,
  kTxSighash,
  kTxWitness,
  kBlockHeader,
  kBlockLastCommit,
  kListLeaf,
  kListNode,
  kStateAccount,
  kStateValidators,
  kStateParams,
  kStateCode,
  kStateStorage,
  kStateReceipts,
  kReceipt,
  kContractAddress,
  kContractCodeId,
  kContractHash,
  kEvidence,
  kStakeProof,
  kConsensusVote,
  kConsensusProposal,
  kSmtValue,
  kSmtLeaf,
  kSmtNode,
  kAddress,
  kKeygenMlDsa65,
  kKeygenSlhSkSeed,
  kKeygenSlhSkPrf,
  kKeygenSlhPkSeed,
  // Fixed keys of the devnet benchmark (14 and 19 characters).
  kDevnetSeed,
  kDevnetAuthority,
  // Checkpoint files: the whole file's check, and each chunk served to a syncing peer.
  kCheckpointFile,
  kCheckpointChunk,
  // Checks of the chain index file (no consensus meaning).
  kIndexHeader,
  kIndexRecord,
  kCount,
};

constexpr std::string_view tag_text(Tag tag) {
  switch (tag) {
    case Tag::kTxId: return "l1.tx.id.v1";
    case Tag::kTxSighash: return "l1.tx.sighash.v1";
    case Tag::kTxWitness: return "l1.tx.witness.v1";
    case Tag::kBlockHeader: return "l1.block.header.v1";
    case Tag::kBlockLastCommit: return "l1.block.last-commit.v1";
    case Tag::kListLeaf: return "l1.list.leaf.v1";
    case Tag::kListNode: return "l1.list.node.v1";
    case Tag::kStateAccount: return "l1.state.account.v1";
    case Tag::kStateValidators: return "l1.state.validators.v1";
    case Tag::kStateParams: return "l1.state.params.v1";
    case Tag::kStateCode: return "l1.state.code.v1";
    case Tag::kStateStorage: return "l1.state.storage.v1";
    case Tag::kStateReceipts: return "l1.state.receipts.v1";
    case Tag::kReceipt: return "l1.receipt.v1";
    case Tag::kContractAddress: return "l1.contract.address.v1";
    case Tag::kContractCodeId: return "l1.contract.code-id.v1";
    case Tag::kContractHash: return "l1.contract.hash.v1";
    case Tag::kEvidence: return "l1.evidence.v1";
    case Tag::kStakeProof: return "l1.stake.proof.v1";
    case Tag::kConsensusVote: return "l1.consensus.vote.v1";
    case Tag::kConsensusProposal: return "l1.consensus.proposal.v1";
    case Tag::kSmtValue: return "l1.smt.value.v1";
    case Tag::kSmtLeaf: return "l1.smt.leaf.v1";
    case Tag::kSmtNode: return "l1.smt.node.v1";
    case Tag::kAddress: return "l1.address.v1";
    case Tag::kKeygenMlDsa65: return "l1.keygen.ml-dsa-65.v1";
    case Tag::kKeygenSlhSkSeed: return "l1.keygen.slh-128s.sk-seed.v1";
    case Tag::kKeygenSlhSkPrf: return "l1.keygen.slh-128s.sk-prf.v1";
    case Tag::kKeygenSlhPkSeed: return "l1.keygen.slh-128s.pk-seed.v1";
    case Tag::kDevnetSeed: return "l1.devnet.seed";
    case Tag::kDevnetAuthority: return "l1.devnet.authority";
    case Tag::kCheckpointFile: return "l1.checkpoint.file.v1";
    case Tag::kCheckpointChunk: return "l1.checkpoint.chunk.v1";
    case Tag::kIndexHeader: return "l1.node.index-header.v1";
    case Tag::kIndexRecord: return "l1.node.index-record.v1";
    case Tag::kCount: break;
  }
  return "";
}

}  // namespace l1::codec
