// The RV32IM interpreter: runs a loaded program against a host until the host
// halts it, it fails, or its gas runs out. Deterministic: the same program,
// host answers and budget give the same outcome and gas use.
#pragma once

#include <array>
#include <cstdint>

#include "util/bytes.h"
#include "util/result.h"
#include "vm/host.h"
#include "vm/memory.h"
#include "vm/program.h"
#include "vm/vm_error.h"

namespace l1::vm {

inline constexpr std::uint32_t kStackPointerStart = 0xFFFF0;

using Outcome = Result<Bytes, VmError>;

struct RunResult {
  Outcome outcome;
  // The gas given minus the gas left; 0 when the program does not load.
  std::uint64_t gas_used = 0;
};

// One call frame's processor: registers, pc and the image's memory.
class Machine {
 public:
  // Precondition: the image came from load(), so its entry is an aligned
  // address inside memory.
  explicit Machine(ProgramImage image);

  // Executes until the host halts or fails the run, an instruction traps, or
  // a step finds `gas` at 0. Each step takes 1 from `gas` and the host may take
  // more; `gas` holds what is left afterwards.
  Outcome execute(Host& host, std::uint64_t& gas);

  std::uint32_t reg(std::uint32_t index) const { return regs_[index & 31]; }
  std::uint32_t pc() const { return pc_; }
  Memory& memory() { return memory_; }

 private:
  std::array<std::uint32_t, 32> regs_{};
  std::uint32_t pc_ = 0;
  Memory memory_;
};

// Loads the program and executes it on a fresh machine.
RunResult run(ByteSpan program, Host& host, std::uint64_t gas);

}  // namespace l1::vm
