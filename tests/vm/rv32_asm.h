// A few encoders for RV32IM words, so tests build programs without an
// assembler. Written from the ISA's encoding tables, independently of the
// decoder under test.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace l1::vm::test {

// Registers 18 to 27 have no names here, so tests pass them as plain numbers.
enum Reg : std::uint32_t {
  zero = 0, ra = 1, sp = 2, gp = 3, tp = 4, t0 = 5, t1 = 6, t2 = 7, s0 = 8, s1 = 9,
  a0 = 10, a1 = 11, a2 = 12, a3 = 13, a4 = 14, a5 = 15, a6 = 16, a7 = 17,
  t3 = 28, t4 = 29, t5 = 30, t6 = 31,
};

// Returns bits hi..lo of v, shifted down to bit 0. For example, bits(0xABC, 7, 4) gives 0xB. The
// width hi-lo+1 must stay below 32, because 1u is shifted by it.
constexpr std::uint32_t bits(std::uint32_t v, int hi, int lo) {
  return (v >> lo) & ((1u << (hi - lo + 1)) - 1);
}

constexpr std::uint32_t r_type(std::uint32_t opcode, std::uint32_t rd, std::uint32_t funct3,
                               std::uint32_t rs1, std::uint32_t rs2, std::uint32_t funct7) {
  // Fields are not masked. Register numbers must be below 32 and funct7 below 128, or they spill
  // into the neighbouring fields.
  return funct7 << 25 | rs2 << 20 | rs1 << 15 | funct3 << 12 | rd << 7 | opcode;
}
constexpr std::uint32_t i_type(std::uint32_t opcode, std::uint32_t rd, std::uint32_t funct3,
                               std::uint32_t rs1, std::int32_t imm) {
  // Only the low 12 bits of imm are kept, so imm must lie in -2048..2047. For example, -1 is
  // stored as 0xFFF.
  return bits(static_cast<std::uint32_t>(imm), 11, 0) << 20 | rs1 << 15 | funct3 << 12 | rd << 7 |
         opcode;
}
constexpr std::uint32_t s_type(std::uint32_t funct3, std::uint32_t rs1, std::uint32_t rs2,
                               std::int32_t imm) {
  const auto u = static_cast<std::uint32_t>(imm);
  // The 12-bit immediate is split around the register fields: bits 11:5 go to 31:25 and bits 4:0
  // go to 11:7. For example, imm 40 puts 1 in the upper part and 8 in the lower part.
  return bits(u, 11, 5) << 25 | rs2 << 20 | rs1 << 15 | funct3 << 12 | bits(u, 4, 0) << 7 | 0x23;
}
constexpr std::uint32_t b_type(std::uint32_t funct3, std::uint32_t rs1, std::uint32_t rs2,
                               std::int32_t offset) {
  const auto u = static_cast<std::uint32_t>(offset);
  // The offset is in bytes from the branch and must be even; bit 0 is dropped. Its range is
  // -4096..4094. For example, -8 sets bit 31 (offset bit 12), bit 7 (bit 11), 0x3F in bits 30:25
  // and 12 in bits 11:8.
  return bits(u, 12, 12) << 31 | bits(u, 10, 5) << 25 | rs2 << 20 | rs1 << 15 | funct3 << 12 |
         bits(u, 4, 1) << 8 | bits(u, 11, 11) << 7 | 0x63;
}
constexpr std::uint32_t u_type(std::uint32_t opcode, std::uint32_t rd, std::uint32_t upper20) {
  // upper20 is cut to 20 bits and placed at bits 31:12, so a wider value silently loses its top
  // bits.
  return (upper20 & 0xFFFFF) << 12 | rd << 7 | opcode;
}
constexpr std::uint32_t j_type(std::uint32_t rd, std::int32_t offset) {
  const auto u = static_cast<std::uint32_t>(offset);
  // The offset bits are scattered as 20, 10:1, 11 and 19:12. The offset must be even and lie
  // within about ±1 MiB.
  return bits(u, 20, 20) << 31 | bits(u, 10, 1) << 21 | bits(u, 11, 11) << 20 |
         bits(u, 19, 12) << 12 | rd << 7 | 0x6F;
}

// OP (0x33)
constexpr std::uint32_t op(std::uint32_t funct7, std::uint32_t funct3, std::uint32_t rd,
                           std::uint32_t rs1, std::uint32_t rs2) {
  // funct7 1 selects the multiply group (mul); 0x20 selects sub instead of add.
  return r_type(0x33, rd, funct3, rs1, rs2, funct7);
}
constexpr std::uint32_t add(std::uint32_t rd, std::uint32_t rs1, std::uint32_t rs2) {
  return op(0, 0, rd, rs1, rs2);
}
constexpr std::uint32_t sub(std::uint32_t rd, std::uint32_t rs1, std::uint32_t rs2) {
  return op(0x20, 0, rd, rs1, rs2);
}
constexpr std::uint32_t mul(std::uint32_t rd, std::uint32_t rs1, std::uint32_t rs2) {
  return op(1, 0, rd, rs1, rs2);
}
constexpr std::uint32_t xor_(std::uint32_t rd, std::uint32_t rs1, std::uint32_t rs2) {
  return op(0, 4, rd, rs1, rs2);
}

// OP-IMM (0x13)
constexpr std::uint32_t op_imm(std::uint32_t funct3, std::uint32_t rd, std::uint32_t rs1,
                               std::int32_t imm) {
  return i_type(0x13, rd, funct3, rs1, imm);
}
constexpr std::uint32_t addi(std::uint32_t rd, std::uint32_t rs1, std::int32_t imm) {
  return op_imm(0, rd, rs1, imm);
}
constexpr std::uint32_t shift_imm(std::uint32_t funct7, std::uint32_t funct3, std::uint32_t rd,
                                  std::uint32_t rs1, std::uint32_t shamt) {
  // Immediate shifts reuse the R layout, with shamt in the rs2 field. shamt must be below 32,
  // since a larger value reaches the funct7 bits.
  return r_type(0x13, rd, funct3, rs1, shamt, funct7);
}
constexpr std::uint32_t slli(std::uint32_t rd, std::uint32_t rs1, std::uint32_t shamt) {
  return shift_imm(0, 1, rd, rs1, shamt);
}
constexpr std::uint32_t srli(std::uint32_t rd, std::uint32_t rs1, std::uint32_t shamt) {
  return shift_imm(0, 5, rd, rs1, shamt);
}
constexpr std::uint32_t srai(std::uint32_t rd, std::uint32_t rs1, std::uint32_t shamt) {
  return shift_imm(0x20, 5, rd, rs1, shamt);
}

// Loads (0x03) and stores (0x23); funct3 selects the width.
constexpr std::uint32_t load(std::uint32_t funct3, std::uint32_t rd, std::uint32_t rs1,
                             std::int32_t imm) {
  return i_type(0x03, rd, funct3, rs1, imm);
}
constexpr std::uint32_t lw(std::uint32_t rd, std::uint32_t rs1, std::int32_t imm) {
  return load(2, rd, rs1, imm);
}
constexpr std::uint32_t store(std::uint32_t funct3, std::uint32_t rs1, std::uint32_t rs2,
                              std::int32_t imm) {
  return s_type(funct3, rs1, rs2, imm);
}
// The value register comes first, as in "sw rs2, imm(rs1)", unlike store(), which takes rs1 first.
constexpr std::uint32_t sw(std::uint32_t rs2, std::uint32_t rs1, std::int32_t imm) {
  return s_type(2, rs1, rs2, imm);
}

constexpr std::uint32_t branch(std::uint32_t funct3, std::uint32_t rs1, std::uint32_t rs2,
                               std::int32_t offset) {
  return b_type(funct3, rs1, rs2, offset);
}
constexpr std::uint32_t beq(std::uint32_t rs1, std::uint32_t rs2, std::int32_t offset) {
  return b_type(0, rs1, rs2, offset);
}
constexpr std::uint32_t bne(std::uint32_t rs1, std::uint32_t rs2, std::int32_t offset) {
  return b_type(1, rs1, rs2, offset);
}
// With rd zero, the return address is discarded and the call is a plain jump.
constexpr std::uint32_t jal(std::uint32_t rd, std::int32_t offset) { return j_type(rd, offset); }
constexpr std::uint32_t jalr(std::uint32_t rd, std::uint32_t rs1, std::int32_t imm) {
  // The target is rs1 + imm, and rd receives the address of the following instruction.
  return i_type(0x67, rd, 0, rs1, imm);
}
constexpr std::uint32_t lui(std::uint32_t rd, std::uint32_t upper20) {
  return u_type(0x37, rd, upper20);
}
constexpr std::uint32_t auipc(std::uint32_t rd, std::uint32_t upper20) {
  return u_type(0x17, rd, upper20);
}
constexpr std::uint32_t kEcall = 0x00000073;
constexpr std::uint32_t kEbreak = 0x00100073;
constexpr std::uint32_t kFence = 0x0FF0000F;
constexpr std::uint32_t kFenceI = 0x0000100F;

// rd = value in two words: LUI of the upper part rounded for ADDI's sign.
inline std::vector<std::uint32_t> li(std::uint32_t rd, std::uint32_t value) {
  // For value 0x12345FFF, the low 12 bits read as -1, so upper rounds up to 0x12346. lui then
  // gives 0x12346000, and adding -1 yields 0x12345FFF. Two words are emitted even when upper is 0.
  const std::uint32_t upper = (value + 0x800) >> 12;
  // Shifting left 20 and arithmetically right 20 sign-extends the low 12 bits, matching how addi
  // reads its immediate.
  const auto lower = static_cast<std::int32_t>(value << 20) >> 20;
  return {lui(rd, upper), addi(rd, rd, lower)};
}

// A program as a list of words, built by appending words and word lists.
struct Code {
  // Words are in program order; word i sits at byte offset 4*i from the program's start.
  std::vector<std::uint32_t> words;

  Code& operator<<(std::uint32_t w) {
    words.push_back(w);
    return *this;
  }
  Code& operator<<(const std::vector<std::uint32_t>& ws) {
    words.insert(words.end(), ws.begin(), ws.end());
    return *this;
  }
  // The result is the byte offset of the next word appended, which is handy for computing branch
  // and jump offsets.
  std::uint32_t size_bytes() const { return static_cast<std::uint32_t>(words.size() * 4); }
};

}  // namespace l1::vm::test
