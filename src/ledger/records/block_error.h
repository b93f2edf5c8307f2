// Why a block is refused. The order and the texts are part of the logs and
// of the peer-facing messages, so neither may change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include "ledger/records/tx_error.h"

namespace l1::ledger {

enum class BlockErrorKind : std::uint8_t {
  kVersion,
  kChainId,
  kHeight,
  kParent,
  kTimestamp,
  kProposer,
  kCommit,
  kLastCommit,
  kEvidence,
  kTooLarge,
  kShape,
  kTxRoot,
  kWitnessRoot,
  kTx,
  kStateRoot,
};

inline constexpr std::size_t kBlockErrorKinds = 15;

// The variant's name as the debugging form prints it ("TxRoot").
std::string_view block_error_name(BlockErrorKind kind);

struct BlockError {
  BlockErrorKind kind = BlockErrorKind::kVersion;
  std::uint32_t version = 0;   // Version: the block's version
  std::uint64_t tip = 0;       // Height: the tip's height
  std::uint64_t got = 0;       // Height: the block's height
  std::size_t index = 0;       // Evidence, Tx: position in the block's list
  std::string reason;          // Evidence: why the piece was refused
  std::size_t bodies = 0;      // Shape
  std::size_t witnesses = 0;   // Shape
  TxError tx;                  // Tx: why the transaction was refused

  // The variants without fields.
  static BlockError of(BlockErrorKind k) {
    BlockError e;
    e.kind = k;
    return e;
  }
  static BlockError unsupported_version(std::uint32_t block_version) {
    BlockError e = of(BlockErrorKind::kVersion);
    e.version = block_version;
    return e;
  }
  static BlockError height(std::uint64_t tip_height, std::uint64_t block_height) {
    BlockError e = of(BlockErrorKind::kHeight);
    e.tip = tip_height;
    e.got = block_height;
    return e;
  }
  static BlockError evidence(std::size_t at, std::string why) {
    BlockError e = of(BlockErrorKind::kEvidence);
    e.index = at;
    e.reason = std::move(why);
    return e;
  }
  static BlockError shape(std::size_t body_count, std::size_t witness_count) {
    BlockError e = of(BlockErrorKind::kShape);
    e.bodies = body_count;
    e.witnesses = witness_count;
    return e;
  }
  static BlockError transaction(std::size_t at, TxError error) {
    BlockError e = of(BlockErrorKind::kTx);
    e.index = at;
    e.tx = error;
    return e;
  }

  // What the logs and peers see.
  std::string text() const;
  // The variant with its fields: "Height { tip: 4, got: 6 }".
  std::string debug_string() const;

  bool operator==(const BlockError&) const = default;
};

// Prints the debugging form (test failures, diagnostics).
std::ostream& operator<<(std::ostream& out, const BlockError& error);

}  // namespace l1::ledger
