// Answers a running contract's environment calls for one call frame.
#pragma once

#include <cstdint>

#include "crypto/auth_policy.h"
#include "ledger/execution/exec_context.h"
#include "util/bytes.h"
#include "vm/host.h"

namespace l1::ledger {

// The per-call facts a ContractHost answers from. input is a view whose bytes must outlive the
// host, and depth is passed to nested calls plus one.
struct Frame {
  ByteSpan input;
  crypto::Address self{};
  crypto::Address caller{};
  std::uint64_t value = 0;
  std::uint32_t depth = 0;
  bool deploying = false;
};

// Request codes, in a7.
enum class HostCall : std::uint32_t {
  kReturn = 0,
  kRevert = 1,
  kInput = 2,
  kStorageGet = 3,
  kStorageSet = 4,
  kCaller = 5,
  kSelfAddress = 6,
  kCallValue = 7,
  kSendCoins = 8,
  kEmitEvent = 9,
  kHash = 10,
  kBlockInfo = 11,
  kBalance = 12,
  kIsDeploy = 13,
  kCallContract = 14,
  kCodeId = 15,
};

// Holds the ExecContext by reference and the Frame by value, so each host serves one call frame.
class ContractHost final : public vm::Host {
 public:
  ContractHost(ExecContext& ctx, Frame frame) : ctx_(ctx), frame_(frame) {}

  vm::HostAnswer request(const vm::HostRequest& request, vm::Memory& memory, std::uint64_t& gas) override;

 private:
  ExecContext& ctx_;
  Frame frame_;
};

}  // namespace l1::ledger
