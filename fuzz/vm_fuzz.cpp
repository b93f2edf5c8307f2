// Fuzzes the loader and the interpreter: the input runs as an ELF program and,
// so that the fuzzer reaches the instructions without first building a valid
// ELF, also as raw code at 0x10000. Every input gets fresh machines.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vm/interpreter.h"

namespace {

using namespace l1::vm;

constexpr std::uint64_t kGas = 5'000;
constexpr std::uint32_t kRawBase = 0x10000;

// Halts with a memory range, reverts, burns gas the way real requests do, or
// answers with a value derived from the code.
struct TrivialHost : Host {
  HostAnswer request(const HostRequest& r, Memory& memory, std::uint64_t& gas) override {
    if (gas < 100) {
      gas = 0;
      return Fail{VmError::out_of_gas()};
    }
    gas -= 100;
    switch (r.code) {
      case 0: {
        auto bytes = memory.range(r.args[0], std::min<std::uint32_t>(r.args[1], 64));
        if (!bytes) return Fail{VmError::memory_fault(r.args[0])};
        return Halt{l1::Bytes(bytes->begin(), bytes->end())};
      }
      case 1:
        return Fail{VmError::reverted("reverted")};
      case 2:
        if (auto out = memory.range(r.args[0], 4)) std::memset(out->data(), 0xA5, 4);
        return Continue{0};
      default:
        return Continue{r.code * 3 + r.args[5]};
    }
  }
};

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const l1::ByteSpan input(data, size);

  TrivialHost host;
  RunResult first = run(input, host, kGas);
  check(first.gas_used <= kGas);
  if (!first.outcome.ok()) {
    const VmError& e = first.outcome.error();
    check(e.kind != VmErrorKind::kBadProgram || first.gas_used == 0);
    check(e.kind != VmErrorKind::kOutOfGas || first.gas_used == kGas);
    check(!e.text().empty());
  }
  // Same program, same host answers, same budget: same result.
  RunResult again = run(input, host, kGas);
  check(again.gas_used == first.gas_used && again.outcome.ok() == first.outcome.ok());
  if (first.outcome.ok()) {
    check(again.outcome.value() == first.outcome.value());
  } else {
    check(again.outcome.error() == first.outcome.error());
  }

  ProgramImage image;
  image.entry = kRawBase;
  const std::size_t n = std::min<std::size_t>(size, kMemorySize - kRawBase);
  if (n != 0) std::memcpy(image.memory.bytes().data() + kRawBase, data, n);
  Machine machine(std::move(image));
  std::uint64_t gas = kGas;
  Outcome raw = machine.execute(host, gas);
  check(gas <= kGas);
  check(machine.reg(0) == 0);
  if (!raw.ok() && raw.error().kind == VmErrorKind::kOutOfGas) check(gas == 0);
  return 0;
}
