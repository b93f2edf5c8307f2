// Builds small RV32 ELF files for tests: a 52-byte file header, a segment
// table and payload bytes, with setters to break any field.
#pragma once

#include <cstdint>
#include <vector>

#include "util/bytes.h"

namespace l1::vm::test {

inline void put_u16(Bytes& b, std::size_t at, std::uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline constexpr std::uint32_t kHeaderBytes = 52;
inline constexpr std::uint32_t kEntryBytes = 32;

struct SegmentEntry {
  std::uint32_t type = 1;
  std::uint32_t offset = 0;
  std::uint32_t address = 0;
  std::uint32_t file_size = 0;
  std::uint32_t memory_size = 0;
};

// The file header of a 32-bit little-endian RISC-V executable.
inline Bytes elf_header(std::uint32_t entry, std::uint32_t table_offset, std::uint16_t entry_size,
                        std::uint16_t count) {
  Bytes b(kHeaderBytes, 0);
  b[0] = 0x7F;
  b[1] = 'E';
  b[2] = 'L';
  b[3] = 'F';
  b[4] = 1;  // 32-bit
  b[5] = 1;  // little-endian
  b[6] = 1;  // version
  put_u16(b, 16, 2);    // executable
  put_u16(b, 18, 243);  // RISC-V
  put_u32(b, 20, 1);
  put_u32(b, 24, entry);
  put_u32(b, 28, table_offset);
  put_u16(b, 40, kHeaderBytes);
  put_u16(b, 42, entry_size);
  put_u16(b, 44, count);
  return b;
}

inline void put_segment(Bytes& b, std::size_t at, const SegmentEntry& s) {
  put_u32(b, at, s.type);
  put_u32(b, at + 4, s.offset);
  put_u32(b, at + 8, s.address);
  put_u32(b, at + 12, s.address);
  put_u32(b, at + 16, s.file_size);
  put_u32(b, at + 20, s.memory_size);
  put_u32(b, at + 24, 5);  // flags: read, execute
  put_u32(b, at + 28, 4);  // alignment
}

// Header, the table right after it, then the payload.
inline Bytes elf_file(std::uint32_t entry, const std::vector<SegmentEntry>& segments,
                      ByteSpan payload = {}) {
  Bytes b = elf_header(entry, kHeaderBytes, kEntryBytes,
                       static_cast<std::uint16_t>(segments.size()));
  for (const auto& s : segments) put_segment(b, b.size(), s);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

inline std::uint32_t payload_offset(std::size_t segment_count) {
  return kHeaderBytes + static_cast<std::uint32_t>(segment_count) * kEntryBytes;
}

// A runnable program: one load segment holding `words` at `base`, entry at
// `base`.
inline Bytes program_file(const std::vector<std::uint32_t>& words, std::uint32_t base = 0x10000) {
  Bytes code;
  for (std::uint32_t w : words) put_u32(code, code.size(), w);
  const auto n = static_cast<std::uint32_t>(code.size());
  return elf_file(base, {{1, payload_offset(1), base, n, n}}, code);
}

}  // namespace l1::vm::test
