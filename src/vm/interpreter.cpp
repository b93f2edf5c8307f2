/*
 * Runs RV32IM machine code from a loaded image until the host halts or fails it, gas runs out or a
 * fault occurs. execute keeps pc and gas in locals and writes them back only around an ECALL and
 * at each exit. Each instruction costs one gas unit, taken before fetch. Decoding switches on the
 * major opcode, then on funct3 or funct7. run ties loading, execution and gas accounting together.
 */
#include "vm/interpreter.h"

#include <utility>

#include "vm/instruction.h"

namespace l1::vm {
namespace {

// Values of the 7-bit opcode field. kEcall is a whole instruction word, since only that exact
// SYSTEM encoding is accepted.
constexpr std::uint32_t kLoad = 0x03;
constexpr std::uint32_t kMiscMem = 0x0F;
constexpr std::uint32_t kOpImm = 0x13;
constexpr std::uint32_t kAuipc = 0x17;
constexpr std::uint32_t kStore = 0x23;
constexpr std::uint32_t kOp = 0x33;
constexpr std::uint32_t kLui = 0x37;
constexpr std::uint32_t kBranch = 0x63;
constexpr std::uint32_t kJalr = 0x67;
constexpr std::uint32_t kJal = 0x6F;
constexpr std::uint32_t kSystem = 0x73;
constexpr std::uint32_t kEcall = 0x00000073;

constexpr std::uint32_t kRegSp = 2;
constexpr std::uint32_t kRegA0 = 10;
constexpr std::uint32_t kRegA7 = 17;

// Every accepted word has 11 in its two lowest bits; the other five opcode
// bits index one dense jump table.
constexpr std::uint32_t major(std::uint32_t opcode) { return opcode >> 2; }

constexpr std::int32_t as_signed(std::uint32_t v) { return static_cast<std::int32_t>(v); }
constexpr std::uint32_t as_unsigned(std::int64_t v) { return static_cast<std::uint32_t>(v); }

// funct7 and funct3 of an OP word as one dispatch key.
constexpr std::uint32_t op_key(std::uint32_t funct7, std::uint32_t funct3) {
  // Example: SRA has funct7 0x20 and funct3 5, giving 0x20 << 3 | 5 = 261. funct7 values not
  // listed give keys that reach the default.
  return funct7 << 3 | funct3;
}

// The M extension's edge cases: division by zero and INT_MIN / -1 have fixed
// results instead of traps.
std::uint32_t div_signed(std::uint32_t a, std::uint32_t b) {
  if (b == 0) return 0xFFFFFFFF;
  // INT_MIN / -1 would overflow in C++, so the result is INT_MIN, the dividend itself.
  if (a == 0x80000000 && b == 0xFFFFFFFF) return a;
  return static_cast<std::uint32_t>(as_signed(a) / as_signed(b));
}
std::uint32_t rem_signed(std::uint32_t a, std::uint32_t b) {
  if (b == 0) return a;
  // Any divisor of -1 leaves remainder 0; this also avoids INT_MIN % -1, which is undefined in
  // C++.
  if (b == 0xFFFFFFFF) return 0;
  return static_cast<std::uint32_t>(as_signed(a) % as_signed(b));
}

}  // namespace

Machine::Machine(ProgramImage image) : pc_(image.entry), memory_(std::move(image.memory)) {
  regs_[kRegSp] = kStackPointerStart;
}

Outcome Machine::execute(Host& host, std::uint64_t& gas_left) {
  std::uint32_t* const x = regs_.data();
  std::uint64_t gas = gas_left;
  std::uint32_t pc = pc_;
  std::uint32_t word = 0;
  std::uint32_t fault_address = 0;

  for (;;) {
    // The unit is taken before fetch, so a run with gas N executes at most N instructions, and pc_
    // is left at the first instruction not executed.
    if (gas == 0) goto out_of_gas;
    --gas;
    if (!memory_.read(pc, word)) {
      fault_address = pc;
      goto memory_fault;
    }
    std::uint32_t next = pc + 4;

    if ((word & 3) != 3) goto bad_instruction;  // compressed forms
    switch (major(opcode_of(word))) {
      case major(kLoad): {
        const IType i{{word}};
        // Address arithmetic wraps modulo 2^32. A fault leaves rd unchanged, since rd is written
        // only after the read succeeds.
        const std::uint32_t address = x[i.rs1()] + i.imm();
        std::uint32_t value = 0;
        bool in_range = false;
        switch (i.funct3()) {
          case 0: {
            std::int8_t v = 0;
            in_range = memory_.read(address, v);
            value = static_cast<std::uint32_t>(v);
            break;
          }
          case 1: {
            std::int16_t v = 0;
            in_range = memory_.read(address, v);
            value = static_cast<std::uint32_t>(v);
            break;
          }
          case 2:
            in_range = memory_.read(address, value);
            break;
          case 4: {
            std::uint8_t v = 0;
            in_range = memory_.read(address, v);
            value = v;
            break;
          }
          case 5: {
            std::uint16_t v = 0;
            in_range = memory_.read(address, v);
            value = v;
            break;
          }
          default:
            goto bad_instruction;
        }
        if (!in_range) {
          fault_address = address;
          goto memory_fault;
        }
        x[i.rd()] = value;
        break;
      }

      case major(kMiscMem):  // FENCE, FENCE.I and the rest: one hart, nothing to order.
        break;

      case major(kOpImm): {
        const IType i{{word}};
        const std::uint32_t a = x[i.rs1()];
        const std::uint32_t imm = i.imm();
        std::uint32_t value = 0;
        switch (i.funct3()) {
          case 0:
            value = a + imm;
            break;
          case 1:
            // Keeping funct7 at zero refuses the encodings whose shift amount would need a sixth
            // bit.
            if (i.funct7() != 0) goto bad_instruction;
            value = a << i.shamt();
            break;
          case 2:
            value = as_signed(a) < as_signed(imm) ? 1 : 0;
            break;
          case 3:
            // The immediate is sign-extended and then compared as unsigned. With imm -1 it is
            // 0xFFFFFFFF, so SLTIU gives 1 for every a except 0xFFFFFFFF.
            value = a < imm ? 1 : 0;
            break;
          case 4:
            value = a ^ imm;
            break;
          case 5:
            if (i.funct7() == 0) {
              value = a >> i.shamt();
            } else if (i.funct7() == 0x20) {
              value = static_cast<std::uint32_t>(as_signed(a) >> i.shamt());
            } else {
              goto bad_instruction;
            }
            break;
          case 6:
            value = a | imm;
            break;
          case 7:
            value = a & imm;
            break;
        }
        x[i.rd()] = value;
        break;
      }

      case major(kAuipc): {
        const UType u{{word}};
        x[u.rd()] = pc + u.imm();
        break;
      }

      case major(kStore): {
        const SType s{{word}};
        const std::uint32_t address = x[s.rs1()] + s.imm();
        const std::uint32_t value = x[s.rs2()];
        bool in_range = false;
        switch (s.funct3()) {
          case 0:
            in_range = memory_.write(address, static_cast<std::uint8_t>(value));
            break;
          case 1:
            in_range = memory_.write(address, static_cast<std::uint16_t>(value));
            break;
          case 2:
            in_range = memory_.write(address, value);
            break;
          default:
            goto bad_instruction;
        }
        if (!in_range) {
          fault_address = address;
          goto memory_fault;
        }
        break;
      }

      case major(kOp): {
        const RType r{{word}};
        const std::uint32_t a = x[r.rs1()];
        const std::uint32_t b = x[r.rs2()];
        std::uint32_t value = 0;
        switch (op_key(r.funct7(), r.funct3())) {
          case op_key(0, 0): value = a + b; break;
          case op_key(0, 1): value = a << (b & 31); break;
          case op_key(0, 2): value = as_signed(a) < as_signed(b) ? 1 : 0; break;
          case op_key(0, 3): value = a < b ? 1 : 0; break;
          case op_key(0, 4): value = a ^ b; break;
          case op_key(0, 5): value = a >> (b & 31); break;
          case op_key(0, 6): value = a | b; break;
          case op_key(0, 7): value = a & b; break;
          case op_key(0x20, 0): value = a - b; break;
          case op_key(0x20, 5): value = static_cast<std::uint32_t>(as_signed(a) >> (b & 31)); break;
          case op_key(1, 0): value = a * b; break;
          case op_key(1, 1):
            // MULH multiplies signed by signed in 64 bits and keeps the high word; the product
            // cannot overflow. Example: -1 × -1 = 1 gives 0.
            value = as_unsigned((std::int64_t{as_signed(a)} * as_signed(b)) >> 32);
            break;
          case op_key(1, 2):
            // MULHSU: std::int64_t{b} zero-extends the unsigned operand while a is sign-extended.
            // Example: a = -1, b = 2 gives -2, high word 0xFFFFFFFF.
            value = as_unsigned((std::int64_t{as_signed(a)} * std::int64_t{b}) >> 32);
            break;
          case op_key(1, 3):
            value = static_cast<std::uint32_t>((std::uint64_t{a} * b) >> 32);
            break;
          case op_key(1, 4): value = div_signed(a, b); break;
          case op_key(1, 5): value = b == 0 ? 0xFFFFFFFF : a / b; break;
          case op_key(1, 6): value = rem_signed(a, b); break;
          case op_key(1, 7): value = b == 0 ? a : a % b; break;
          default:
            goto bad_instruction;
        }
        x[r.rd()] = value;
        break;
      }

      case major(kLui): {
        const UType u{{word}};
        x[u.rd()] = u.imm();
        break;
      }

      case major(kBranch): {
        const BType br{{word}};
        const std::uint32_t a = x[br.rs1()];
        const std::uint32_t b = x[br.rs2()];
        bool taken = false;
        switch (br.funct3()) {
          case 0: taken = a == b; break;
          case 1: taken = a != b; break;
          case 4: taken = as_signed(a) < as_signed(b); break;
          case 5: taken = as_signed(a) >= as_signed(b); break;
          case 6: taken = a < b; break;
          case 7: taken = a >= b; break;
          default:
            goto bad_instruction;
        }
        if (taken) {
          // B-type offsets are even, so a target can only be off by 2. A misaligned target is
          // refused only when the branch is taken, and pc_ then stays at the branch.
          next = pc + br.imm();
          if (next & 3) goto bad_instruction;
        }
        break;
      }

      case major(kJalr): {
        const IType i{{word}};
        if (i.funct3() != 0) goto bad_instruction;
        // The target uses rs1 as it was before rd is written.
        next = (x[i.rs1()] + i.imm()) & ~1u;
        // rd is written before the alignment test, so on a misaligned target rd already holds the
        // return address when bad_instruction is reached.
        x[i.rd()] = pc + 4;
        // Example: x[rs1] = 0x1001 with imm 2 gives 0x1003, cleared to 0x1002, which still has bit
        // 1 set and is refused.
        if (next & 3) goto bad_instruction;
        break;
      }

      case major(kJal): {
        const JType j{{word}};
        next = pc + j.imm();
        x[j.rd()] = pc + 4;
        if (next & 3) goto bad_instruction;
        break;
      }

      case major(kSystem): {
        // Only the exact ECALL word passes; EBREAK and CSR instructions are refused.
        if (word != kEcall) goto bad_instruction;
        HostRequest request;
        request.code = x[kRegA7];
        for (std::uint32_t k = 0; k < 6; ++k) request.args[k] = x[kRegA0 + k];
        // pc_ and gas_left are synced before the call so that both are current while the host
        // runs. The ECALL's own unit was already taken at the top of the loop.
        pc_ = pc;
        gas_left = gas;
        HostAnswer answer = host.request(request, memory_, gas_left);
        gas = gas_left;
        if (auto* go_on = std::get_if<Continue>(&answer)) {
          x[kRegA0] = go_on->value;
          break;
        }
        // On Halt or Fail, pc_ stays at the ECALL and gas_left holds what the host left.
        if (auto* halt = std::get_if<Halt>(&answer)) return std::move(halt->output);
        return Err{std::move(std::get<Fail>(answer).error)};
      }

      default:
        goto bad_instruction;
    }
    // Any write to x0 during the instruction is undone here, so x0 reads zero in the next one.
    x[0] = 0;
    pc = next;
  }

out_of_gas:
  pc_ = pc;
  gas_left = 0;
  return Err{VmError::out_of_gas()};
memory_fault:
  pc_ = pc;
  gas_left = gas;
  return Err{VmError::memory_fault(fault_address)};
bad_instruction:
  // A JAL or JALR with rd = x0 may write x0 before its target is refused, so x0 is reset here. The
  // memory fault path needs no reset because no instruction writes a register before its memory
  // access succeeds.
  x[0] = 0;
  pc_ = pc;
  gas_left = gas;
  return Err{VmError::bad_instruction(word)};
}

RunResult run(ByteSpan program, Host& host, std::uint64_t gas) {
  auto image = load(program);
  if (!image) return {Err{VmError::bad_program(image.error())}, 0};
  Machine machine(std::move(image).value());
  std::uint64_t left = gas;
  Outcome outcome = machine.execute(host, left);
  // Gas used is the starting amount minus what execute left, which includes any gas the host took.
  return {std::move(outcome), gas - left};
}

}  // namespace l1::vm
