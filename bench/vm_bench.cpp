// Interpreter speed: instructions per second on a hash-mixing loop with loads
// and stores, and the fixed cost of loading a program for one call.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vm/interpreter.h"

namespace {

using l1::Bytes;
using namespace l1::vm;

// Just enough RV32IM encoding for the loop below.
constexpr std::uint32_t r_type(std::uint32_t f7, std::uint32_t rs2, std::uint32_t rs1,
                               std::uint32_t f3, std::uint32_t rd, std::uint32_t opcode) {
  return f7 << 25 | rs2 << 20 | rs1 << 15 | f3 << 12 | rd << 7 | opcode;
}
constexpr std::uint32_t i_type(std::int32_t imm, std::uint32_t rs1, std::uint32_t f3,
                               std::uint32_t rd, std::uint32_t opcode) {
  return (static_cast<std::uint32_t>(imm) & 0xFFF) << 20 | rs1 << 15 | f3 << 12 | rd << 7 | opcode;
}
constexpr std::uint32_t sw(std::uint32_t rs2, std::uint32_t rs1) {
  return rs2 << 20 | rs1 << 15 | 2 << 12 | 0x23;
}
constexpr std::uint32_t bne_back(std::uint32_t rs1, std::uint32_t rs2, std::uint32_t bytes) {
  // B-form of the negative offset -bytes (bytes < 2048).
  const std::uint32_t imm = static_cast<std::uint32_t>(-static_cast<std::int32_t>(bytes));
  return ((imm >> 12) & 1) << 31 | ((imm >> 5) & 0x3F) << 25 | rs2 << 20 | rs1 << 15 | 1 << 12 |
         ((imm >> 1) & 0xF) << 8 | ((imm >> 11) & 1) << 7 | 0x63;
}
std::vector<std::uint32_t> li(std::uint32_t rd, std::uint32_t v) {
  const std::uint32_t upper = (v + 0x800) & 0xFFFFF000;
  return {upper | rd << 7 | 0x37, i_type(static_cast<std::int32_t>(v << 20) >> 20, rd, 0, rd, 0x13)};
}

constexpr std::uint32_t kT0 = 5, kT1 = 6, kT2 = 7, kA0 = 10, kT3 = 28, kT4 = 29, kT5 = 30;
constexpr std::uint32_t kBufferAddress = 0x20000;
constexpr std::uint32_t kMultiplier = 0x01000193;
constexpr std::uint32_t kSeed = 0x811C9DC5;
constexpr std::uint32_t kLoopInstructions = 11;

std::vector<std::uint32_t> mix_program(std::uint32_t rounds) {
  std::vector<std::uint32_t> w;
  auto put = [&w](std::vector<std::uint32_t> ws) { w.insert(w.end(), ws.begin(), ws.end()); };
  put(li(kT0, rounds));
  put(li(kA0, kSeed));
  put(li(kT1, kMultiplier));
  put(li(kT4, kBufferAddress));
  put({
      r_type(0, kT0, kA0, 4, kA0, 0x33),  // xor a0, a0, t0
      r_type(1, kT1, kA0, 0, kA0, 0x33),  // mul a0, a0, t1
      i_type(13, kA0, 5, kT2, 0x13),      // srli t2, a0, 13
      r_type(0, kT2, kA0, 4, kA0, 0x33),  // xor a0, a0, t2
      i_type(0x3FC, kT0, 7, kT3, 0x13),   // andi t3, t0, 0x3fc
      r_type(0, kT4, kT3, 0, kT3, 0x33),  // add t3, t3, t4
      i_type(0, kT3, 2, kT5, 0x03),       // lw t5, 0(t3)
      r_type(0, kT5, kA0, 0, kA0, 0x33),  // add a0, a0, t5
      sw(kA0, kT3),                       // sw a0, 0(t3)
      i_type(-1, kT0, 0, kT0, 0x13),      // addi t0, t0, -1
      bne_back(kT0, 0, 40),               // bne t0, zero, loop
      0x00000073,                         // ecall
  });
  return w;
}

std::uint32_t mix_reference(std::uint32_t rounds) {
  std::array<std::uint32_t, 256> buffer{};
  std::uint32_t a = kSeed;
  for (std::uint32_t t = rounds; t != 0; --t) {
    a ^= t;
    a *= kMultiplier;
    a ^= a >> 13;
    std::uint32_t& slot = buffer[(t & 0x3FC) / 4];
    a += slot;
    slot = a;
  }
  return a;
}

struct HaltHost : Host {
  HostAnswer request(const HostRequest&, Memory&, std::uint64_t&) override { return Halt{}; }
};

void BM_MixLoop(benchmark::State& state) {
  const auto rounds = static_cast<std::uint32_t>(state.range(0));
  const std::vector<std::uint32_t> code = mix_program(rounds);
  const std::uint32_t expected = mix_reference(rounds);
  const std::uint64_t steps = 8 + std::uint64_t{rounds} * kLoopInstructions + 1;
  HaltHost host;
  for (auto _ : state) {
    ProgramImage image;
    image.entry = 0x10000;
    std::memcpy(image.memory.bytes().data() + image.entry, code.data(), code.size() * 4);
    Machine machine(std::move(image));
    std::uint64_t gas = steps;
    auto outcome = machine.execute(host, gas);
    if (!outcome.ok() || gas != 0 || machine.reg(kA0) != expected) {
      state.SkipWithError("wrong result");
      break;
    }
  }
  state.counters["instructions_per_second"] = benchmark::Counter(
      static_cast<double>(steps) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MixLoop)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// A whole run of a one-instruction program: the load and the fresh 1 MiB
// memory that every contract call pays.
void BM_LoadAndHalt(benchmark::State& state) {
  Bytes file(52 + 32 + 4, 0);
  const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  std::memcpy(file.data(), ident, sizeof ident);
  auto put32 = [&file](std::size_t at, std::uint32_t v) { std::memcpy(&file[at], &v, 4); };
  auto put16 = [&file](std::size_t at, std::uint16_t v) { std::memcpy(&file[at], &v, 2); };
  put16(18, 243);
  put32(24, 0x10000);
  put32(28, 52);
  put16(42, 32);
  put16(44, 1);
  put32(52, 1);
  put32(56, 84);
  put32(60, 0x10000);
  put32(68, 4);
  put32(72, 4);
  put32(84, 0x00000073);
  HaltHost host;
  for (auto _ : state) {
    RunResult r = run(file, host, 10);
    if (!r.outcome.ok() || r.gas_used != 1) {
      state.SkipWithError("wrong result");
      break;
    }
  }
}
BENCHMARK(BM_LoadAndHalt);

}  // namespace
