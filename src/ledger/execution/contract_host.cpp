/*
 * Serves the host requests a running contract makes, taking arguments from request.args and moving
 * data in and out of VM memory. Every request first pays kRequestGas, then any request-specific
 * charge. Each memory range is bounds-checked through Checks, which turns the first out-of-gas or
 * memory fault into the run's failure. Answers are Continue with a 32-bit value, Halt with the
 * return data, or Fail. State changes go through the ExecContext journal, and kCallContract
 * re-enters call with the same gas budget and the depth plus one.
 */
#include "ledger/execution/contract_host.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>

#include "codec/hash.h"
#include "ledger/execution/contract.h"
#include "ledger/records/gas_schedule.h"
#include "ledger/state/state_keys.h"

namespace l1::ledger {
namespace {

// Answered in place of a length when a storage key holds nothing or a nested call failed.
constexpr std::uint32_t kAbsent = 0xFFFFFFFF;
constexpr std::size_t kMaxOutput = 4096;
constexpr std::size_t kMaxStoredValue = 4096;

using vm::Continue;
using vm::Fail;
using vm::Halt;
using vm::HostAnswer;
using vm::VmError;

// The checks of one request, each failing the run the same way everywhere.
class Checks {
 public:
  Checks(vm::Memory& memory, std::uint64_t& gas) : memory_(memory), gas_(gas) {}

  // A range inside memory, or the fault at its start address.
  std::optional<std::span<std::uint8_t>> range(std::uint32_t address, std::uint64_t length) {
    // On a fault the start address is recorded, not the length, so the error names where the range
    // begins.
    auto r = memory_.range(address, length);
    if (!r) failure_ = VmError::memory_fault(address);
    return r;
  }
  bool pay(std::uint64_t cost) {
    // Running short drains the budget to zero instead of leaving the remainder.
    if (gas_ < cost) {
      gas_ = 0;
      failure_ = VmError::out_of_gas();
      return false;
    }
    gas_ -= cost;
    return true;
  }
  // Moves out the recorded failure, so it is used once, right after a failed range or pay.
  HostAnswer failed() { return Fail{std::move(failure_)}; }

 private:
  vm::Memory& memory_;
  std::uint64_t& gas_;
  VmError failure_;
};

Fail host_failure(const char* message) { return Fail{VmError::host_failure(message)}; }

// Little-endian: 258 is written as 02 01 followed by six zero bytes, and get_u64 reads the same
// layout back. Both index 8 bytes, which each caller's checked range provides.
void put_u64(std::span<std::uint8_t> out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t get_u64(std::span<const std::uint8_t> in) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | in[i];
  return v;
}

Hash32 to_hash(std::span<const std::uint8_t> in) {
  Hash32 h;
  // Each caller checks a 32-byte range before passing it here.
  std::memcpy(h.data(), in.data(), h.size());
  return h;
}

}  // namespace

HostAnswer ContractHost::request(const vm::HostRequest& request, vm::Memory& memory, std::uint64_t& gas) {
  Checks check(memory, gas);
  // Charged before the code is inspected, so even an unknown request costs kRequestGas.
  if (!check.pay(kRequestGas)) return check.failed();
  const auto& a = request.args;

  switch (static_cast<HostCall>(request.code)) {
    case HostCall::kReturn: {
      // Oversized return data fails the run, unlike kRevert, which truncates its message to
      // kMaxOutput.
      if (a[1] > kMaxOutput) return host_failure("output too large");
      auto out = check.range(a[0], a[1]);
      if (!out) return check.failed();
      return Halt{Bytes(out->begin(), out->end())};
    }
    case HostCall::kRevert: {
      std::uint32_t n = std::min<std::uint32_t>(a[1], kMaxOutput);
      auto msg = check.range(a[0], n);
      if (!msg) return check.failed();
      return Fail{VmError::reverted(std::string(msg->begin(), msg->end()))};
    }
    case HostCall::kInput: {
      // Copies at most a[1] bytes but answers the full input size, so a contract can detect a
      // short buffer and ask again.
      std::size_t n = std::min<std::size_t>(a[1], frame_.input.size());
      auto out = check.range(a[0], n);
      if (!out) return check.failed();
      std::copy_n(frame_.input.begin(), n, out->begin());
      return Continue{static_cast<std::uint32_t>(frame_.input.size())};
    }
    case HostCall::kStorageGet: {
      if (!check.pay(kStorageGetGas)) return check.failed();
      auto key = check.range(a[0], 32);
      if (!key) return check.failed();
      std::optional<ByteSpan> value = ctx_.pending().raw(storage_key(frame_.self, to_hash(*key)));
      if (!value) return Continue{kAbsent};
      // Follows the same rule as kInput: a 10-byte value read into a 4-byte buffer copies 4 bytes
      // and answers 10.
      std::size_t n = std::min<std::size_t>(a[2], value->size());
      auto out = check.range(a[1], n);
      if (!out) return check.failed();
      std::copy_n(value->begin(), n, out->begin());
      return Continue{static_cast<std::uint32_t>(value->size())};
    }
    case HostCall::kStorageSet: {
      // The size limit is checked before any charge, so an oversized value fails without paying
      // the per-byte gas.
      if (a[2] > kMaxStoredValue) return host_failure("stored value too large");
      if (!check.pay(kStorageSetGas + kStorageSetGasPerByte * a[2])) return check.failed();
      auto key = check.range(a[0], 32);
      if (!key) return check.failed();
      auto value = check.range(a[1], a[2]);
      if (!value) return check.failed();
      std::optional<Bytes> stored;
      // An empty value is passed as nullopt rather than as zero stored bytes.
      if (!value->empty()) stored = Bytes(value->begin(), value->end());
      ctx_.set_raw(storage_key(frame_.self, to_hash(*key)), std::move(stored));
      return Continue{0};
    }
    case HostCall::kCaller:
    case HostCall::kSelfAddress: {
      auto out = check.range(a[0], 32);
      if (!out) return check.failed();
      const crypto::Address& which =
          static_cast<HostCall>(request.code) == HostCall::kCaller ? frame_.caller : frame_.self;
      std::copy(which.begin(), which.end(), out->begin());
      return Continue{0};
    }
    case HostCall::kCallValue: {
      auto out = check.range(a[0], 8);
      if (!out) return check.failed();
      put_u64(*out, frame_.value);
      return Continue{0};
    }
    case HostCall::kSendCoins: {
      if (!check.pay(kSendCoinsGas)) return check.failed();
      auto to = check.range(a[0], 32);
      if (!to) return check.failed();
      auto amount = check.range(a[1], 8);
      if (!amount) return check.failed();
      // The coins come from the contract's own address. An unaffordable amount answers 0 instead
      // of failing the run.
      return Continue{transfer(ctx_, frame_.self, to_hash(*to), get_u64(*amount)) ? 1u : 0u};
    }
    case HostCall::kEmitEvent: {
      // Both limits are checked before paying, so a refused event costs only kRequestGas.
      if (a[1] > kMaxEventData || ctx_.events().size() >= kMaxEventsPerContext) {
        return host_failure("too many or too large events");
      }
      if (!check.pay(kEmitEventGas + kEmitEventGasPerByte * a[1])) return check.failed();
      auto data = check.range(a[0], a[1]);
      if (!data) return check.failed();
      ctx_.emit(Event{frame_.self, Bytes(data->begin(), data->end())});
      return Continue{0};
    }
    case HostCall::kHash: {
      // The gas is paid and the digest computed before the output range is checked, so a bad
      // output address still burns the hashing gas.
      if (!check.pay(kHashGas + kHashGasPerByte * a[1])) return check.failed();
      auto data = check.range(a[0], a[1]);
      if (!data) return check.failed();
      Hash32 digest = codec::hash(codec::Tag::kContractHash, *data);
      auto out = check.range(a[2], 32);
      if (!out) return check.failed();
      std::copy(digest.begin(), digest.end(), out->begin());
      return Continue{0};
    }
    case HostCall::kBlockInfo: {
      auto out = check.range(a[0], 16);
      if (!out) return check.failed();
      // 16 bytes: height in the first 8 and time in the next 8, each little-endian.
      put_u64(out->subspan(0, 8), ctx_.block().height);
      put_u64(out->subspan(8, 8), ctx_.block().time);
      return Continue{0};
    }
    case HostCall::kBalance: {
      if (!check.pay(kBalanceGas)) return check.failed();
      auto who = check.range(a[0], 32);
      if (!who) return check.failed();
      std::uint64_t balance = ctx_.pending().account(to_hash(*who)).balance;
      auto out = check.range(a[1], 8);
      if (!out) return check.failed();
      put_u64(*out, balance);
      return Continue{0};
    }
    case HostCall::kIsDeploy:
      // Touches no memory, so only kRequestGas is charged.
      return Continue{frame_.deploying ? 1u : 0u};
    case HostCall::kCallContract: {
      if (!check.pay(kCallContractGas + kCallContractGasPerByte * a[3])) return check.failed();
      auto target = check.range(a[0], 32);
      if (!target) return check.failed();
      auto value = check.range(a[1], 8);
      if (!value) return check.failed();
      auto input = check.range(a[2], a[3]);
      if (!input) return check.failed();
      // The input is copied out of this run's memory, so the nested call gets its own buffer.
      const Bytes input_copy(input->begin(), input->end());
      CallResult result =
          call(ctx_, frame_.self, to_hash(*target), get_u64(*value), input_copy, gas, false, frame_.depth + 1);
      // A failed callee has already undone its own changes. The caller only sees kAbsent and keeps
      // running, but the gas the callee burned is gone.
      if (!result) return Continue{kAbsent};
      const Bytes& output = result.value();
      std::size_t n = std::min<std::size_t>(a[5], output.size());
      auto out = check.range(a[4], n);
      if (!out) return check.failed();
      std::copy_n(output.begin(), n, out->begin());
      return Continue{static_cast<std::uint32_t>(output.size())};
    }
    case HostCall::kCodeId: {
      // Blocks before version 3 answer this code exactly like an unknown request.
      if (ctx_.block().version < 3) return host_failure("unknown request");
      if (!check.pay(kCodeIdGas)) return check.failed();
      auto who = check.range(a[0], 32);
      if (!who) return check.failed();
      std::optional<ByteSpan> code = ctx_.pending().raw(code_key(to_hash(*who)));
      // An address with no code yields a default-constructed Hash32 instead of failing.
      Hash32 id = code ? code_id(*code) : Hash32{};
      auto out = check.range(a[1], 32);
      if (!out) return check.failed();
      std::copy(id.begin(), id.end(), out->begin());
      return Continue{0};
    }
  }
  // Codes outside the enum reach here after paying kRequestGas.
  return host_failure("unknown request");
}

}  // namespace l1::ledger
