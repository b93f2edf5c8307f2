/*
 * Checks a 32-bit little-endian RISC-V ELF executable and builds the run image from it. load reads
 * header fields through u16_at and u32_at, which do no bounds checks, so each size check comes
 * before the read it guards. It then walks the program-header table and copies each load segment's
 * file bytes into the image's fresh, zero-filled memory. Checks run in a fixed order and each one
 * returns at once, so a file with several faults gets the message of the first fault met.
 */
#include "vm/program.h"

#include <cstring>

namespace l1::vm {
namespace {

constexpr BadProgram kTooLarge{"too large"};
constexpr BadProgram kNotRiscv32{"not a 32-bit RISC-V program"};
constexpr BadProgram kTruncatedHeader{"truncated header"};
constexpr BadProgram kUnexpectedTable{"unexpected segment table"};
constexpr BadProgram kTruncatedTable{"truncated segment table"};
constexpr BadProgram kOutsideFile{"segment outside the file"};
constexpr BadProgram kOutsideMemory{"segment outside memory"};
constexpr BadProgram kEntryOutside{"entry point outside memory"};

constexpr std::uint8_t kMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr std::uint16_t kMachineRiscv = 243;
constexpr std::uint32_t kSegmentLoad = 1;

// The header up to and including the program-header count.
constexpr std::size_t kHeaderSize = 46;
// The smallest prefix that holds the identification and the machine field.
constexpr std::size_t kIdentSize = 20;
// A load entry's fields end with the memory size at offset 20.
constexpr std::size_t kLoadEntryFields = 24;
// Entries narrower than 32 bytes are refused, so the 24 bytes of load fields always fit within an
// entry's stride.
constexpr std::uint16_t kMinEntrySize = 32;
constexpr std::uint16_t kMaxSegments = 16;

// Callers check the bounds first.
std::uint16_t u16_at(ByteSpan b, std::uint64_t at) {
  // The bytes are combined little-endian; b[at + 1] is promoted to int before the shift, so the
  // 16-bit result is exact.
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t u32_at(ByteSpan b, std::uint64_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

}  // namespace

Result<ProgramImage, BadProgram> load(ByteSpan program) {
  const std::uint64_t size = program.size();
  if (size > kMaxProgramSize) return Err{kTooLarge};
  // The size check comes first so the reads of bytes 0 to 19 stay in bounds. Under the ELF
  // standard, bytes 4, 5 and 6 equal to 1 mean 32-bit class, little-endian data and the current
  // version.
  if (size < kIdentSize || std::memcmp(program.data(), kMagic, 4) != 0 || program[4] != 1 ||
      program[5] != 1 || program[6] != 1 || u16_at(program, 18) != kMachineRiscv) {
    return Err{kNotRiscv32};
  }
  // Bytes 42 to 45 hold the entry size and the count, so 46 bytes must be present before they are
  // read.
  if (size < kHeaderSize) return Err{kTruncatedHeader};
  const std::uint16_t entry_size = u16_at(program, 42);
  const std::uint16_t count = u16_at(program, 44);
  if (entry_size < kMinEntrySize || count > kMaxSegments) return Err{kUnexpectedTable};

  ProgramImage image;
  image.entry = u32_at(program, 24);
  const std::uint64_t table = u32_at(program, 28);
  // Segments may overlap; a later segment overwrites any bytes it shares with an earlier one.
  for (std::uint64_t i = 0; i < count; ++i) {
    // At most 2^32 + 15 * 65535 + 24: no 64-bit overflow anywhere below.
    const std::uint64_t e = table + i * entry_size;
    // Only the 4-byte type is needed to skip an entry that is not a load entry, so the full 24
    // bytes are required only for load entries.
    if (e + 4 > size) return Err{kTruncatedTable};
    if (u32_at(program, e) != kSegmentLoad) continue;
    if (e + kLoadEntryFields > size) return Err{kTruncatedTable};
    const std::uint64_t offset = u32_at(program, e + 4);
    const std::uint64_t address = u32_at(program, e + 8);
    const std::uint64_t file_size = u32_at(program, e + 16);
    const std::uint64_t memory_size = u32_at(program, e + 20);
    // Both values fit in 32 bits and the sum is taken in 64, so 0xFFFFFFFF + 1 cannot wrap to a
    // small value that passes.
    if (offset + file_size > size) return Err{kOutsideFile};
    if (file_size > memory_size) return Err{kOutsideMemory};
    // This also keeps the memcpy inside the 1 MiB image. Bytes between file_size and memory_size
    // stay zero from the fresh mapping.
    if (address + memory_size > kMemorySize) return Err{kOutsideMemory};
    if (file_size != 0) {
      std::memcpy(image.memory.bytes().data() + address, program.data() + offset, file_size);
    }
  }
  // Refuses an entry at or above 0x100000, or one that is not 4-byte aligned. For example,
  // 0x100000 has bit 20 set and 0x1002 has bit 1 set, and both bits fall inside the mask.
  if ((image.entry & 0xFFF00003u) != 0) return Err{kEntryOutside};
  return image;
}

}  // namespace l1::vm
