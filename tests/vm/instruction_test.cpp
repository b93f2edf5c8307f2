// RV32IM instruction semantics, one table per shape, and every refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vm/interpreter.h"
#include "vm/machine_helpers.h"
#include "vm/rv32_asm.h"

namespace l1::vm {
namespace {

using namespace test;  // NOLINT: register names and encoders

constexpr std::uint32_t kMin = 0x80000000;
constexpr std::uint32_t kNeg1 = 0xFFFFFFFF;

// Runs li t0, a; li t1, b; `word`; ECALL, and returns the machine for
// inspection. The ECALL halts.
Machine run_with(std::uint32_t word, std::uint32_t a, std::uint32_t b,
                 std::uint64_t gas = 100) {
  Code code;
  code << li(t0, a) << li(t1, b) << word << kEcall;
  Machine m(image_of(code.words));
  ScriptedHost host;
  auto outcome = m.execute(host, gas);
  EXPECT_TRUE(outcome.ok()) << outcome.error().text();
  return m;
}

struct AluCase {
  const char* name;
  std::uint32_t word;  // writes t2 from t0 (and t1)
  std::uint32_t a;
  std::uint32_t b;
  std::uint32_t expected;
};

const std::vector<AluCase> kAluCases = {
    {"add", add(t2, t0, t1), 1, 2, 3},
    {"add_wraps", add(t2, t0, t1), kNeg1, 1, 0},
    {"sub", sub(t2, t0, t1), 0, 1, kNeg1},
    {"sll", op(0, 1, t2, t0, t1), 1, 31, kMin},
    {"sll_uses_low_5_bits", op(0, 1, t2, t0, t1), 1, 33, 2},
    {"slt_true", op(0, 2, t2, t0, t1), kNeg1, 1, 1},
    {"slt_false", op(0, 2, t2, t0, t1), 1, kNeg1, 0},
    {"sltu_true", op(0, 3, t2, t0, t1), 1, kNeg1, 1},
    {"sltu_false", op(0, 3, t2, t0, t1), kNeg1, 1, 0},
    {"xor", op(0, 4, t2, t0, t1), 0xF0F0F0F0, 0xFF00FF00, 0x0FF00FF0},
    {"srl", op(0, 5, t2, t0, t1), kMin, 31, 1},
    {"srl_by_32_is_by_0", op(0, 5, t2, t0, t1), kMin, 32, kMin},
    {"sra", op(0x20, 5, t2, t0, t1), kMin, 31, kNeg1},
    {"sra_uses_low_5_bits", op(0x20, 5, t2, t0, t1), kMin, 33, 0xC0000000},
    {"or", op(0, 6, t2, t0, t1), 0xF0F0F0F0, 0xFF00FF00, 0xFFF0FFF0},
    {"and", op(0, 7, t2, t0, t1), 0xF0F0F0F0, 0xFF00FF00, 0xF000F000},
    {"mul", mul(t2, t0, t1), 0x12345678, 0x9ABCDEF0, 0x242D2080},
    {"mul_minus_ones", mul(t2, t0, t1), kNeg1, kNeg1, 1},
    {"mulh_signed", op(1, 1, t2, t0, t1), kNeg1, 1, kNeg1},
    {"mulh_min_squared", op(1, 1, t2, t0, t1), kMin, kMin, 0x40000000},
    {"mulh_minus_ones", op(1, 1, t2, t0, t1), kNeg1, kNeg1, 0},
    {"mulhsu_negative_times_large", op(1, 2, t2, t0, t1), kNeg1, kNeg1, kNeg1},
    {"mulhsu_positive", op(1, 2, t2, t0, t1), 2, kNeg1, 1},
    {"mulhu", op(1, 3, t2, t0, t1), kNeg1, kNeg1, 0xFFFFFFFE},
    {"div_rounds_toward_zero", op(1, 4, t2, t0, t1), 7, static_cast<std::uint32_t>(-2),
     static_cast<std::uint32_t>(-3)},
    {"div_negative_dividend", op(1, 4, t2, t0, t1), static_cast<std::uint32_t>(-7), 2,
     static_cast<std::uint32_t>(-3)},
    {"div_by_zero", op(1, 4, t2, t0, t1), 1234, 0, kNeg1},
    {"div_min_by_minus_one", op(1, 4, t2, t0, t1), kMin, kNeg1, kMin},
    {"divu", op(1, 5, t2, t0, t1), kNeg1, 2, 0x7FFFFFFF},
    {"divu_by_zero", op(1, 5, t2, t0, t1), 1234, 0, kNeg1},
    {"rem_sign_of_dividend", op(1, 6, t2, t0, t1), static_cast<std::uint32_t>(-7), 2, kNeg1},
    {"rem_negative_divisor", op(1, 6, t2, t0, t1), 7, static_cast<std::uint32_t>(-2), 1},
    {"rem_by_zero", op(1, 6, t2, t0, t1), 1234, 0, 1234},
    {"rem_min_by_minus_one", op(1, 6, t2, t0, t1), kMin, kNeg1, 0},
    {"rem_by_minus_one", op(1, 6, t2, t0, t1), 5, kNeg1, 0},
    {"remu", op(1, 7, t2, t0, t1), kNeg1, 10, 5},
    {"remu_by_zero", op(1, 7, t2, t0, t1), 1234, 0, 1234},
    {"addi_negative", addi(t2, t0, -6), 5, 0, kNeg1},
    {"addi_max", addi(t2, t0, 2047), 1, 0, 2048},
    {"addi_min", addi(t2, t0, -2048), 0, 0, static_cast<std::uint32_t>(-2048)},
    {"slti_true", op_imm(2, t2, t0, 0), kNeg1, 0, 1},
    {"slti_false", op_imm(2, t2, t0, -1), 0, 0, 0},
    {"sltiu_against_sign_extended", op_imm(3, t2, t0, -1), 0, 0, 1},
    {"sltiu_equal", op_imm(3, t2, t0, -1), kNeg1, 0, 0},
    {"xori_minus_one_is_not", op_imm(4, t2, t0, -1), 0x12345678, 0, 0xEDCBA987},
    {"ori_sign_extends", op_imm(6, t2, t0, -256), 0x12, 0, 0xFFFFFF12},
    {"andi_sign_extends", op_imm(7, t2, t0, -256), 0x12345678, 0, 0x12345600},
    {"slli", slli(t2, t0, 31), 3, 0, kMin},
    {"srli", srli(t2, t0, 31), kNeg1, 0, 1},
    {"srai", srai(t2, t0, 31), kMin, 0, kNeg1},
    {"srai_by_0", srai(t2, t0, 0), kMin, 0, kMin},
    {"lui", lui(t2, 0xFFFFF), 0, 0, 0xFFFFF000},
    {"lui_ignores_registers", lui(t2, 0x12345), 7, 7, 0x12345000},
};

TEST(Instruction, AluResults) {
  for (const auto& c : kAluCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_with(c.word, c.a, c.b).reg(t2), c.expected);
  }
}

TEST(Instruction, SourcesAreReadBeforeTheResultIsWritten) {
  EXPECT_EQ(run_with(add(t0, t0, t0), 21, 0).reg(t0), 42u);
  EXPECT_EQ(run_with(sub(t1, t0, t1), 10, 3).reg(t1), 7u);
}

TEST(Instruction, AuipcAddsToItsOwnPc) {
  ScriptedHost host;
  std::uint64_t gas = 10;
  Machine m(image_of({addi(zero, zero, 0), auipc(t2, 0x1), auipc(t3, 0xFFFFF), kEcall}));
  ASSERT_TRUE(m.execute(host, gas).ok());
  EXPECT_EQ(m.reg(t2), kBase + 4 + 0x1000);
  EXPECT_EQ(m.reg(t3), kBase + 8 - 0x1000);
}

struct LoadCase {
  const char* name;
  std::uint32_t funct3;
  std::uint32_t base;
  std::int32_t imm;
  std::uint32_t expected;  // the value, or the faulting address when `faults`
  bool faults;
};

TEST(Instruction, LoadsAtTheMemoryEdge) {
  const std::vector<LoadCase> cases = {
      {"lb_last_byte", 0, 0xFFFFF, 0, 0xFFFFFFF4, false},
      {"lbu_last_byte", 4, 0xFFFFF, 0, 0xF4, false},
      {"lh_last_half", 1, 0xFFFFE, 0, 0xFFFFF483, false},
      {"lhu_last_half", 5, 0xFFFFE, 0, 0xF483, false},
      {"lw_last_word", 2, 0xFFFFC, 0, 0xF4838281, false},
      {"lw_misaligned_inside", 2, 0xFFFFB, 0, 0x8382817A, false},
      {"lh_negative_offset", 1, 0x100000, -2, 0xFFFFF483, false},
      {"lw_address_wraps_to_low_memory", 2, 0xFFFFFFFC, 8, 0x04030201, false},
      {"lw_one_past", 2, 0xFFFFD, 0, 0xFFFFD, true},
      {"lh_one_past", 1, 0xFFFFF, 0, 0xFFFFF, true},
      {"lhu_one_past", 5, 0xFFFFF, 0, 0xFFFFF, true},
      {"lb_at_memory_size", 0, 0x100000, 0, 0x100000, true},
      {"lbu_at_memory_size", 4, 0xFFFFF, 1, 0x100000, true},
      {"lw_at_top_of_address_space", 2, 0xFFFFFFFF, 0, 0xFFFFFFFF, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Code code;
    code << li(t0, c.base) << load(c.funct3, t2, t0, c.imm) << kEcall;
    ProgramImage image = image_of(code.words);
    auto mem = image.memory.bytes();
    const std::uint8_t top[] = {0x7A, 0x81, 0x82, 0x83, 0xF4};
    std::memcpy(&mem[0xFFFFB], top, sizeof top);
    const std::uint8_t low[] = {1, 2, 3, 4};
    std::memcpy(&mem[4], low, sizeof low);
    Machine m(std::move(image));
    ScriptedHost host;
    std::uint64_t gas = 100;
    auto outcome = m.execute(host, gas);
    if (c.faults) {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error(), VmError::memory_fault(c.expected));
    } else {
      ASSERT_TRUE(outcome.ok()) << outcome.error().text();
      EXPECT_EQ(m.reg(t2), c.expected);
    }
  }
}

struct StoreCase {
  const char* name;
  std::uint32_t funct3;
  std::uint32_t address;
  bool faults;
};

TEST(Instruction, StoresAtTheMemoryEdge) {
  const std::vector<StoreCase> cases = {
      {"sb_last_byte", 0, 0xFFFFF, false},
      {"sh_last_half", 1, 0xFFFFE, false},
      {"sw_last_word", 2, 0xFFFFC, false},
      {"sw_misaligned_inside", 2, 0x20001, false},
      {"sh_one_past", 1, 0xFFFFF, true},
      {"sw_one_past", 2, 0xFFFFD, true},
      {"sb_at_memory_size", 0, 0x100000, true},
      {"sw_at_top_of_address_space", 2, 0xFFFFFFFF, true},
  };
  constexpr std::uint32_t kValue = 0x12345678;
  constexpr std::uint8_t kFill = 0xCC;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Code code;
    code << li(t0, c.address) << li(t1, kValue) << store(c.funct3, t0, t1, 0) << kEcall;
    ProgramImage image = image_of(code.words);
    auto mem = image.memory.bytes();
    std::memset(&mem[0xFFFF0], kFill, 0x10);
    std::memset(&mem[0x1FFF0], kFill, 0x20);
    Machine m(std::move(image));
    ScriptedHost host;
    std::uint64_t gas = 100;
    auto outcome = m.execute(host, gas);
    const auto after = m.memory().bytes();
    if (c.faults) {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error(), VmError::memory_fault(c.address));
      for (std::uint32_t a = 0xFFFF0; a < 0x100000; ++a) EXPECT_EQ(after[a], kFill) << a;
      continue;
    }
    ASSERT_TRUE(outcome.ok()) << outcome.error().text();
    const std::uint32_t width = 1u << c.funct3;
    for (std::uint32_t k = 0; k < width; ++k) {
      EXPECT_EQ(after[c.address + k], static_cast<std::uint8_t>(kValue >> (8 * k)));
    }
    EXPECT_EQ(after[c.address - 1], kFill);
    if (c.address + width < kMemorySize) {
      EXPECT_EQ(after[c.address + width], kFill);
    }
  }
}

struct BranchCase {
  const char* name;
  std::uint32_t funct3;
  std::uint32_t a;
  std::uint32_t b;
  bool taken;
};

TEST(Instruction, BranchConditions) {
  const std::vector<BranchCase> cases = {
      {"beq_equal", 0, 5, 5, true},        {"beq_different", 0, 5, 6, false},
      {"bne_different", 1, 5, 6, true},    {"bne_equal", 1, 5, 5, false},
      {"blt_signed", 4, kNeg1, 1, true},   {"blt_not", 4, 1, kNeg1, false},
      {"blt_equal", 4, 3, 3, false},       {"bge_equal", 5, 3, 3, true},
      {"bge_signed", 5, 1, kNeg1, true},   {"bge_not", 5, kNeg1, 1, false},
      {"bltu", 6, 1, kNeg1, true},         {"bltu_not", 6, kNeg1, 1, false},
      {"bgeu", 7, kNeg1, 1, true},         {"bgeu_not", 7, 1, kNeg1, false},
      {"bgeu_equal", 7, kMin, kMin, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Code code;
    code << li(t0, c.a) << li(t1, c.b) << branch(c.funct3, t0, t1, 12) << addi(a1, zero, 1)
         << kEcall << addi(a1, zero, 2) << kEcall;
    Machine m(image_of(code.words));
    ScriptedHost host;
    std::uint64_t gas = 100;
    ASSERT_TRUE(m.execute(host, gas).ok());
    EXPECT_EQ(m.reg(a1), c.taken ? 2u : 1u);
  }
}

TEST(Instruction, JalLinksAndJumps) {
  Machine m(image_of({jal(ra, 8), addi(a1, zero, 1), kEcall}));
  ScriptedHost host;
  std::uint64_t gas = 100;
  ASSERT_TRUE(m.execute(host, gas).ok());
  EXPECT_EQ(m.reg(ra), kBase + 4);
  EXPECT_EQ(m.reg(a1), 0u);
  EXPECT_EQ(m.pc(), kBase + 8);
}

TEST(Instruction, JalrUsesRs1BeforeLinkingAndClearsBitZero) {
  // JALR t0, t0, -4 with t0 = kBase + 0x25 goes to kBase + 0x20 and links
  // t0 = address of the JALR + 4.
  Code code;
  code << li(t0, kBase + 0x25) << jalr(t0, t0, -4);  // at kBase + 8
  while (code.words.size() < 8) code << addi(a1, zero, 1);
  code << kEcall;  // at kBase + 0x20
  Machine m(image_of(code.words));
  ScriptedHost host;
  std::uint64_t gas = 100;
  ASSERT_TRUE(m.execute(host, gas).ok());
  EXPECT_EQ(m.pc(), kBase + 0x20);
  EXPECT_EQ(m.reg(t0), kBase + 12);
  EXPECT_EQ(m.reg(a1), 0u);
}

struct MisalignedCase {
  const char* name;
  std::vector<std::uint32_t> setup;
  std::uint32_t jump;
};

TEST(Instruction, MisalignedTargetsFailWithTheJumpWord) {
  const std::vector<MisalignedCase> cases = {
      {"jal_plus_2", {}, jal(ra, 2)},
      {"jal_minus_6", {}, jal(zero, -6)},
      {"jalr_to_2_mod_4", li(t0, kBase + 0x102), jalr(ra, t0, 0)},
      {"jalr_bit_1_from_imm", li(t0, kBase), jalr(ra, t0, 3)},
      {"taken_branch_plus_6", {}, beq(zero, zero, 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Code code;
    code << c.setup << c.jump << kEcall;
    Machine m(image_of(code.words));
    ScriptedHost host;
    std::uint64_t gas = 100;
    auto outcome = m.execute(host, gas);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), VmError::bad_instruction(c.jump));
    EXPECT_TRUE(host.requests.empty());
  }
}

TEST(Instruction, UntakenBranchToMisalignedTargetIsFine) {
  Machine m(image_of({bne(zero, zero, 6), kEcall}));
  ScriptedHost host;
  std::uint64_t gas = 100;
  EXPECT_TRUE(m.execute(host, gas).ok());
}

TEST(Instruction, FencesDoNothing) {
  Machine m(image_of({kFence, kFenceI, 0xFFFFFF8F, addi(a1, zero, 3), kEcall}));
  ScriptedHost host;
  std::uint64_t gas = 100;
  ASSERT_TRUE(m.execute(host, gas).ok());
  EXPECT_EQ(m.reg(a1), 3u);
  EXPECT_EQ(gas, 95u);
}

struct RefusedCase {
  const char* name;
  std::uint32_t word;
};

const std::vector<RefusedCase> kRefused = {
    {"all_zero", 0x00000000},
    {"all_ones", 0xFFFFFFFF},
    {"compressed_li", 0x00004501},
    {"compressed_with_upper_half", 0x45014501},
    {"low_bits_10", 0x00000012},
    {"ld_rv64", load(3, t2, t0, 0)},
    {"lwu_rv64", load(6, t2, t0, 0)},
    {"load_funct3_7", load(7, t2, t0, 0)},
    {"sd_rv64", store(3, t0, t1, 0)},
    {"store_funct3_4", store(4, t0, t1, 0)},
    {"store_funct3_7", store(7, t0, t1, 0)},
    {"slli_bit_25", shift_imm(1, 1, t2, t0, 3)},
    {"slli_funct7_0x20", shift_imm(0x20, 1, t2, t0, 3)},
    {"srli_funct7_0x10", shift_imm(0x10, 5, t2, t0, 3)},
    {"srai_funct7_0x21", shift_imm(0x21, 5, t2, t0, 3)},
    {"op_funct7_2", op(2, 0, t2, t0, t1)},
    {"op_funct7_0x40", op(0x40, 0, t2, t0, t1)},
    {"op_0x20_sll", op(0x20, 1, t2, t0, t1)},
    {"op_0x20_slt", op(0x20, 2, t2, t0, t1)},
    {"op_0x20_sltu", op(0x20, 3, t2, t0, t1)},
    {"op_0x20_xor", op(0x20, 4, t2, t0, t1)},
    {"op_0x20_or", op(0x20, 6, t2, t0, t1)},
    {"op_0x20_and", op(0x20, 7, t2, t0, t1)},
    {"branch_funct3_2", branch(2, t0, t1, 8)},
    {"branch_funct3_3", branch(3, t0, t1, 8)},
    {"jalr_funct3_1", i_type(0x67, ra, 1, t0, 0)},
    {"jalr_funct3_7", i_type(0x67, ra, 7, t0, 0)},
    {"ebreak", kEbreak},
    {"ecall_with_rd", 0x000000F3},
    {"ecall_with_rs1", 0x00008073},
    {"csrrw", i_type(0x73, t2, 1, t0, 0x300)},
    {"csrrs_cycle", i_type(0x73, t2, 2, zero, 0xC00)},
    {"csrrci", i_type(0x73, t2, 7, 1, 0x001)},
    {"mret", 0x30200073},
    {"wfi", 0x10500073},
    {"flw", i_type(0x07, t2, 2, t0, 0)},
    {"fsw", 0x00532027},
    {"amoadd_w", r_type(0x2F, t2, 2, t0, t1, 0)},
    {"op_fp", r_type(0x53, t2, 0, t0, t1, 0)},
    {"addiw_rv64", i_type(0x1B, t2, 0, t0, 1)},
    {"addw_rv64", r_type(0x3B, t2, 0, t0, t1, 0)},
    {"opcode_0x7f", 0x0000007F},
};

TEST(Instruction, RefusedWordsFailWithTheirWord) {
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.name);
    Machine m(image_of({c.word}));
    ScriptedHost host;
    std::uint64_t gas = 10;
    auto outcome = m.execute(host, gas);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), VmError::bad_instruction(c.word));
    EXPECT_EQ(gas, 9u);
    EXPECT_TRUE(host.requests.empty());
  }
}

// The accepted encodings, as listed for RV32IM without compressed forms,
// fences as no-ops and ECALL as the only SYSTEM word.
bool accepted(std::uint32_t opcode, std::uint32_t funct3, std::uint32_t funct7) {
  switch (opcode) {
    case 0x03: return funct3 != 3 && funct3 != 6 && funct3 != 7;
    case 0x0F: case 0x17: case 0x37: case 0x6F: return true;
    case 0x13:
      if (funct3 == 1) return funct7 == 0;
      if (funct3 == 5) return funct7 == 0 || funct7 == 0x20;
      return true;
    case 0x23: return funct3 <= 2;
    case 0x33: return funct7 == 0 || funct7 == 1 || (funct7 == 0x20 && (funct3 == 0 || funct3 == 5));
    case 0x63: return funct3 != 2 && funct3 != 3;
    case 0x67: return funct3 == 0;
    case 0x73: return funct3 == 0 && funct7 == 0;
    default: return false;
  }
}

// Every opcode with every funct3, and every funct7 where funct7 selects the
// operation (a few where it is immediate bits). With registers and rs2 at 0,
// all targets are aligned, so a refusal can only be the decoder's.
TEST(Instruction, EveryOtherEncodingIsRefused) {
  int checked = 0;
  for (std::uint32_t opcode = 0; opcode < 128; ++opcode) {
    const bool funct7_selects = opcode == 0x13 || opcode == 0x33 || opcode == 0x73;
    for (std::uint32_t funct3 = 0; funct3 < 8; ++funct3) {
      for (std::uint32_t funct7 = 0; funct7 < 128; ++funct7) {
        if (!funct7_selects && funct7 != 0 && funct7 != 1 && funct7 != 0x20 && funct7 != 0x7F) {
          continue;
        }
        const std::uint32_t word = r_type(opcode, zero, funct3, zero, zero, funct7);
        Machine m(image_of({word}));
        ScriptedHost host([](const HostRequest&, Memory&, std::uint64_t&) {
          return HostAnswer{Continue{0}};
        });
        std::uint64_t gas = 1;
        auto outcome = m.execute(host, gas);
        const bool refused = !outcome.ok() && outcome.error() == VmError::bad_instruction(word);
        ASSERT_EQ(refused, !accepted(opcode, funct3, funct7))
            << std::hex << "word 0x" << word << ": "
            << (outcome.ok() ? std::string("ok") : outcome.error().text());
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 4000);
}

}  // namespace
}  // namespace l1::vm
