// The step loop: gas, the host interface, start state, faults and error texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vm/elf_writer.h"
#include "vm/interpreter.h"
#include "vm/machine_helpers.h"
#include "vm/rv32_asm.h"

namespace l1::vm {
namespace {

using namespace test;  // NOLINT: register names and encoders

HostAnswer continue_with(std::uint32_t v) { return Continue{v}; }

TEST(Run, ZeroGasFailsBeforeTheFirstInstruction) {
  ScriptedHost host;
  RunResult r = run(program_file({kEcall}), host, 0);
  ASSERT_FALSE(r.outcome.ok());
  EXPECT_EQ(r.outcome.error(), VmError::out_of_gas());
  EXPECT_EQ(r.gas_used, 0u);
  EXPECT_TRUE(host.requests.empty());
}

TEST(Run, EachInstructionCostsOne) {
  const std::vector<std::uint32_t> code = {addi(a0, zero, 1), addi(a0, a0, 1),
                                           addi(a0, a0, 1), kEcall};
  ScriptedHost host;
  RunResult enough = run(program_file(code), host, 4);
  ASSERT_TRUE(enough.outcome.ok());
  EXPECT_EQ(enough.gas_used, 4u);
  EXPECT_EQ(host.gas_seen, std::vector<std::uint64_t>{0});

  RunResult short_by_one = run(program_file(code), host, 3);
  ASSERT_FALSE(short_by_one.outcome.ok());
  EXPECT_EQ(short_by_one.outcome.error().text(), "out of gas");
  EXPECT_EQ(short_by_one.gas_used, 3u);
}

TEST(Run, BadProgramUsesNoGas) {
  ScriptedHost host;
  RunResult r = run(Bytes{1, 2, 3}, host, 1000);
  ASSERT_FALSE(r.outcome.ok());
  EXPECT_EQ(r.outcome.error().kind, VmErrorKind::kBadProgram);
  EXPECT_EQ(r.outcome.error().text(), "bad program: not a 32-bit RISC-V program");
  EXPECT_EQ(r.gas_used, 0u);
}

TEST(Run, HaltReturnsTheHostsOutput) {
  ScriptedHost host([](const HostRequest& req, Memory& memory, std::uint64_t&) -> HostAnswer {
    auto bytes = memory.range(req.args[0], req.args[1]);
    return Halt{Bytes(bytes->begin(), bytes->end())};
  });
  Code code;
  code << li(t0, 0x64636261) << sw(t0, sp, -4) << addi(a0, sp, -4) << addi(a1, zero, 4)
       << kEcall;
  RunResult r = run(program_file(code.words), host, 100);
  ASSERT_TRUE(r.outcome.ok());
  EXPECT_EQ(r.outcome.value(), (Bytes{'a', 'b', 'c', 'd'}));
  EXPECT_EQ(r.gas_used, code.words.size());
}

TEST(Run, HostGasAndFailureCountAsUsed) {
  ScriptedHost host([](const HostRequest&, Memory&, std::uint64_t& gas) -> HostAnswer {
    gas -= 40;
    return Fail{VmError::host_failure("unknown request")};
  });
  RunResult r = run(program_file({addi(a7, zero, 99), kEcall}), host, 1000);
  ASSERT_FALSE(r.outcome.ok());
  EXPECT_EQ(r.outcome.error().text(), "unknown request");
  EXPECT_EQ(r.gas_used, 42u);
  ASSERT_EQ(host.requests.size(), 1u);
  EXPECT_EQ(host.requests[0].code, 99u);
  EXPECT_EQ(host.gas_seen[0], 998u);
}

TEST(Run, EcallWithTheLastGasLeavesTheHostNothing) {
  ScriptedHost host([](const HostRequest&, Memory&, std::uint64_t& gas) -> HostAnswer {
    if (gas < 100) {
      gas = 0;
      return Fail{VmError::out_of_gas()};
    }
    gas -= 100;
    return Continue{0};
  });
  RunResult r = run(program_file({kEcall}), host, 1);
  ASSERT_FALSE(r.outcome.ok());
  EXPECT_EQ(r.outcome.error(), VmError::out_of_gas());
  EXPECT_EQ(host.gas_seen, std::vector<std::uint64_t>{0});
  EXPECT_EQ(r.gas_used, 1u);
}

TEST(Machine, ContinueWritesOnlyA0AndPassesArguments) {
  Code code;
  for (std::uint32_t r = a0; r <= a7; ++r) code << addi(r, zero, static_cast<std::int32_t>(r * 3));
  code << kEcall << kEcall;
  int calls = 0;
  ScriptedHost host([&calls](const HostRequest&, Memory&, std::uint64_t&) -> HostAnswer {
    return ++calls == 1 ? continue_with(0xDEADBEEF) : HostAnswer{Halt{}};
  });
  Machine m(image_of(code.words));
  std::uint64_t gas = 100;
  ASSERT_TRUE(m.execute(host, gas).ok());
  ASSERT_EQ(host.requests.size(), 2u);
  EXPECT_EQ(host.requests[0].code, a7 * 3);
  for (std::uint32_t k = 0; k < 6; ++k) EXPECT_EQ(host.requests[0].args[k], (a0 + k) * 3);
  EXPECT_EQ(host.requests[1].args[0], 0xDEADBEEF);
  EXPECT_EQ(m.reg(a0), 0xDEADBEEF);
  for (std::uint32_t r = a1; r <= a7; ++r) EXPECT_EQ(m.reg(r), r * 3);
}

TEST(Machine, StartsWithOnlyTheStackPointerSet) {
  Machine m(image_of({kEcall}));
  ScriptedHost host;
  std::uint64_t gas = 1;
  ASSERT_TRUE(m.execute(host, gas).ok());
  for (std::uint32_t r = 0; r < 32; ++r) {
    EXPECT_EQ(m.reg(r), r == sp ? kStackPointerStart : 0u) << "x" << r;
  }
}

TEST(Machine, ZeroRegisterIgnoresWrites) {
  Code code;
  code << addi(zero, zero, 1) << lui(zero, 0xFFFFF) << jal(zero, 4) << add(t0, zero, zero)
       << kEcall;
  Machine m(image_of(code.words));
  ScriptedHost host;
  std::uint64_t gas = 100;
  ASSERT_TRUE(m.execute(host, gas).ok());
  EXPECT_EQ(m.reg(zero), 0u);
  EXPECT_EQ(m.reg(t0), 0u);
}

TEST(Machine, LoadIntoZeroRegisterStillFaults) {
  Code code;
  code << li(t0, 0xFFFFD) << lw(zero, t0, 0) << kEcall;
  Machine m(image_of(code.words));
  ScriptedHost host;
  std::uint64_t gas = 100;
  auto outcome = m.execute(host, gas);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().text(), "memory fault at 0x000ffffd");
}

TEST(Machine, ReturningFromEntryRunsAddressZero) {
  Machine m(image_of({jalr(zero, ra, 0)}));
  ScriptedHost host;
  std::uint64_t gas = 100;
  auto outcome = m.execute(host, gas);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().text(), "bad instruction 0x00000000");
  EXPECT_EQ(gas, 98u);
}

TEST(Machine, JumpPastMemoryFaultsOnTheNextFetch) {
  Code code;
  code << li(t0, kMemorySize) << jalr(zero, t0, 0);
  Machine m(image_of(code.words));
  ScriptedHost host;
  std::uint64_t gas = 100;
  auto outcome = m.execute(host, gas);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().text(), "memory fault at 0x00100000");
  EXPECT_EQ(gas, 96u);  // the faulting fetch's step was charged
}

TEST(Machine, RunningOffTheTopFaults) {
  Machine m(image_of({addi(t0, zero, 1)}, kMemorySize - 4));
  ScriptedHost host;
  std::uint64_t gas = 100;
  auto outcome = m.execute(host, gas);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), VmError::memory_fault(kMemorySize));
  EXPECT_EQ(m.reg(t0), 1u);
}

TEST(Machine, StoreOverTheNextInstructionRunsTheNewWord) {
  // Overwrites "addi a1, zero, 1" with "addi a1, zero, 42" just before it runs.
  Code code;
  code << li(t0, addi(a1, zero, 42)) << auipc(t1, 0) << sw(t0, t1, 8) << addi(a1, zero, 1)
       << kEcall;
  Machine m(image_of(code.words));
  ScriptedHost host;
  std::uint64_t gas = 100;
  ASSERT_TRUE(m.execute(host, gas).ok());
  EXPECT_EQ(m.reg(a1), 42u);
}

TEST(Machine, LoopRunsToCompletionWithExactGas) {
  // a0 = 1 + 2 + ... + 100 with a backward branch.
  Code code;
  code << addi(t0, zero, 100) << addi(a0, zero, 0)  // 2 steps
       << add(a0, a0, t0) << addi(t0, t0, -1) << bne(t0, zero, -8)  // 3 per round
       << kEcall;
  Machine m(image_of(code.words));
  ScriptedHost host;
  std::uint64_t gas = 1000;
  ASSERT_TRUE(m.execute(host, gas).ok());
  EXPECT_EQ(m.reg(a0), 5050u);
  EXPECT_EQ(gas, 1000u - (2 + 3 * 100 + 1));
}

TEST(Machine, OutOfGasInsideALoopUsesEverything) {
  Machine m(image_of({jal(zero, 0)}));
  ScriptedHost host;
  std::uint64_t gas = 12345;
  auto outcome = m.execute(host, gas);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), VmError::out_of_gas());
  EXPECT_EQ(gas, 0u);
}

TEST(VmErrorText, ShowsFixedTexts) {
  const struct {
    VmError error;
    std::string text;
  } cases[] = {
      {VmError::out_of_gas(), "out of gas"},
      {VmError::reverted(std::string("no\0way", 6)), std::string("no\0way", 6)},
      {VmError::bad_program(BadProgram{"segment outside memory"}),
       "bad program: segment outside memory"},
      {VmError::bad_instruction(0x00100073), "bad instruction 0x00100073"},
      {VmError::bad_instruction(0xABCDEF01), "bad instruction 0xabcdef01"},
      {VmError::memory_fault(0x100000), "memory fault at 0x00100000"},
      {VmError::memory_fault(0xFFFFFFFF), "memory fault at 0xffffffff"},
      {VmError::host_failure("too many or too large events"), "too many or too large events"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

}  // namespace
}  // namespace l1::vm
