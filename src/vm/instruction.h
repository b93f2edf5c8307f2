// RV32 instruction formats (RISC-V unprivileged ISA, chapter 2): one accessor
// per format, so each immediate's bit shuffle is written once.
#pragma once

#include <cstdint>

namespace l1::vm {

constexpr std::uint32_t opcode_of(std::uint32_t word) { return word & 0x7F; }

// Fields shared by the formats that have them.
struct Fields {
  std::uint32_t word;
  constexpr std::uint32_t rd() const { return (word >> 7) & 31; }
  constexpr std::uint32_t funct3() const { return (word >> 12) & 7; }
  constexpr std::uint32_t rs1() const { return (word >> 15) & 31; }
  constexpr std::uint32_t rs2() const { return (word >> 20) & 31; }
  constexpr std::uint32_t funct7() const { return word >> 25; }
};

struct RType : Fields {};

// imm[11:0] = word[31:20]
struct IType : Fields {
  constexpr std::uint32_t imm() const {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(word) >> 20);
  }
  constexpr std::uint32_t shamt() const { return (word >> 20) & 31; }
};

// imm[11:5] = word[31:25], imm[4:0] = word[11:7]
struct SType : Fields {
  constexpr std::uint32_t imm() const {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(word & 0xFE000000) >> 20) |
           ((word >> 7) & 0x1F);
  }
};

// imm[12] = word[31], imm[11] = word[7], imm[10:5] = word[30:25],
// imm[4:1] = word[11:8], imm[0] = 0
struct BType : Fields {
  constexpr std::uint32_t imm() const {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(word & 0x80000000) >> 19) |
           ((word << 4) & 0x800) | ((word >> 20) & 0x7E0) | ((word >> 7) & 0x1E);
  }
};

// imm[31:12] = word[31:12], imm[11:0] = 0
struct UType : Fields {
  constexpr std::uint32_t imm() const { return word & 0xFFFFF000; }
};

// imm[20] = word[31], imm[19:12] = word[19:12], imm[11] = word[20],
// imm[10:1] = word[30:21], imm[0] = 0
struct JType : Fields {
  constexpr std::uint32_t imm() const {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(word & 0x80000000) >> 11) |
           (word & 0xFF000) | ((word >> 9) & 0x800) | ((word >> 20) & 0x7FE);
  }
};

}  // namespace l1::vm
