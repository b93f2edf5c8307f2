// The loader: each refusal in its order of checks, and what a load copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vm/elf_writer.h"
#include "vm/program.h"

namespace l1::vm {
namespace {

using test::elf_file;
using test::elf_header;
using test::kHeaderBytes;
using test::payload_offset;
using test::put_u16;
using test::put_u32;
using test::SegmentEntry;

constexpr std::uint32_t kEntry = 0x10000;

Bytes with_byte(Bytes b, std::size_t at, std::uint8_t v) {
  b[at] = v;
  return b;
}
Bytes truncated(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}
Bytes padded(Bytes b, std::size_t n) {
  b.resize(n, 0);
  return b;
}
Bytes with_u16(Bytes b, std::size_t at, std::uint16_t v) {
  put_u16(b, at, v);
  return b;
}
Bytes with_u32(Bytes b, std::size_t at, std::uint32_t v) {
  put_u32(b, at, v);
  return b;
}
Bytes one_segment(SegmentEntry s, std::size_t payload_bytes = 16,
                  std::uint32_t entry = kEntry) {
  return elf_file(entry, {s}, Bytes(payload_bytes, 0xAB));
}
// A load segment of the 16 payload bytes placed at kEntry.
SegmentEntry good_segment() { return {1, payload_offset(1), kEntry, 16, 16}; }

struct LoadCase {
  std::string name;
  Bytes file;
  std::string message;  // empty: the file loads
};

std::vector<LoadCase> load_cases() {
  const Bytes valid = one_segment(good_segment());
  // A table entry's first bytes at the very end of the file.
  const Bytes header_only = elf_header(kEntry, kHeaderBytes, 32, 1);
  return {
      {"valid", valid, ""},
      {"exactly_512_KiB", padded(valid, 0x80000), ""},
      {"one_byte_over_512_KiB", padded(valid, 0x80001), "too large"},
      {"garbage_over_512_KiB", Bytes(0x80001, 0xFF), "too large"},
      {"empty", {}, "not a 32-bit RISC-V program"},
      {"nineteen_bytes_of_good_ident", truncated(valid, 19), "not a 32-bit RISC-V program"},
      {"bad_magic", with_byte(valid, 1, 'e'), "not a 32-bit RISC-V program"},
      {"elf64", with_byte(valid, 4, 2), "not a 32-bit RISC-V program"},
      {"big_endian", with_byte(valid, 5, 2), "not a 32-bit RISC-V program"},
      {"version_0", with_byte(valid, 6, 0), "not a 32-bit RISC-V program"},
      {"x86_64_machine", with_u16(valid, 18, 62), "not a 32-bit RISC-V program"},
      {"twenty_bytes", truncated(valid, 20), "truncated header"},
      {"header_cut_to_45", truncated(valid, 45), "truncated header"},
      {"header_of_46_no_segments", truncated(elf_header(kEntry, 0, 32, 0), 46), ""},
      {"entry_size_31", with_u16(valid, 42, 31), "unexpected segment table"},
      {"entry_size_31_count_0", truncated(elf_header(kEntry, 0, 31, 0), 46),
       "unexpected segment table"},
      {"count_17", with_u16(valid, 44, 17), "unexpected segment table"},
      {"sixteen_null_entries", with_u16(padded(header_only, kHeaderBytes + 15 * 32 + 4), 44, 16),
       ""},
      {"table_past_end_count_0", truncated(elf_header(kEntry, 0xFFFFFFFF, 32, 0), 46), ""},
      {"table_past_end_count_1", elf_header(kEntry, 0xFFFFFFFF, 32, 1),
       "truncated segment table"},
      {"table_offset_just_below_4_GiB", elf_header(kEntry, 0xFFFFFFFE, 32, 1),
       "truncated segment table"},
      {"non_load_entry_with_only_its_type", with_u32(header_only, kHeaderBytes, 6), ""},
      {"non_load_entry_three_bytes", truncated(with_u32(header_only, kHeaderBytes, 6), 55),
       "truncated segment table"},
      {"load_entry_with_23_bytes", with_u32(padded(header_only, kHeaderBytes + 23), 52, 1),
       "truncated segment table"},
      {"load_entry_with_24_bytes", with_u32(padded(header_only, kHeaderBytes + 24), 52, 1), ""},
      {"segment_past_file_end", one_segment({1, payload_offset(1), kEntry, 17, 17}),
       "segment outside the file"},
      {"segment_offset_wraps", one_segment({1, 0xFFFFFFFF, kEntry, 2, 2}),
       "segment outside the file"},
      {"outside_file_before_outside_memory", one_segment({1, payload_offset(1), 0xFFFFF, 17, 1}),
       "segment outside the file"},
      {"file_size_above_memory_size", one_segment({1, payload_offset(1), kEntry, 16, 15}),
       "segment outside memory"},
      {"segment_at_top_of_memory", one_segment({1, payload_offset(1), 0xFFF00, 16, 0x100}), ""},
      {"segment_one_byte_over_the_top",
       one_segment({1, payload_offset(1), 0xFFF00, 16, 0x101}), "segment outside memory"},
      {"segment_address_wraps", one_segment({1, payload_offset(1), 0xFFFFFFFF, 0, 1}),
       "segment outside memory"},
      {"segment_memory_size_wraps", one_segment({1, payload_offset(1), 0x10, 0, 0xFFFFFFF8}),
       "segment outside memory"},
      {"empty_segment_at_the_very_top", one_segment({1, 0, 0x100000, 0, 0}), ""},
      {"entry_not_aligned", one_segment(good_segment(), 16, 0x10002),
       "entry point outside memory"},
      {"entry_at_memory_size", one_segment(good_segment(), 16, 0x100000),
       "entry point outside memory"},
      {"entry_at_last_word", one_segment(good_segment(), 16, 0xFFFFC), ""},
      {"bad_segment_reported_before_bad_entry",
       one_segment({1, payload_offset(1), kEntry, 16, 15}, 16, 0x10002),
       "segment outside memory"},
      {"later_bad_segment_after_good_one",
       elf_file(kEntry, {good_segment(), {1, 0, 0x100000, 0, 1}}, Bytes(16, 0)),
       "segment outside memory"},
  };
}

TEST(Load, ChecksInOrder) {
  for (const auto& c : load_cases()) {
    SCOPED_TRACE(c.name);
    auto image = load(c.file);
    if (c.message.empty()) {
      EXPECT_TRUE(image.ok()) << (image.ok() ? "" : image.error().message);
    } else {
      ASSERT_FALSE(image.ok());
      EXPECT_EQ(image.error().message, c.message);
    }
  }
}

TEST(Load, HeaderOnlyFileGivesZeroMemoryAndEntry) {
  auto image = load(truncated(elf_header(0x10000, 0, 32, 0), 46));
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image->entry, 0x10000u);
  for (std::uint8_t b : image->memory.bytes()) ASSERT_EQ(b, 0);
}

TEST(Load, CopiesFileBytesOnlyAndLaterSegmentsWin) {
  // Payload: 8 bytes 1..8 then 4 bytes 0xEE.
  Bytes payload = {1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE, 0xEE, 0xEE};
  const std::uint32_t p = payload_offset(3);
  const Bytes file = elf_file(
      0x2000,
      {
          {1, p, 0x1000, 8, 8},               // 1..8 at 0x1000
          {4, p, 0x1000, 12, 12},             // a note: skipped
          {1, p + 8, 0x1004, 2, 0x100},       // EE EE over bytes 5, 6; the rest left alone
      },
      payload);
  auto image = load(file);
  ASSERT_TRUE(image.ok()) << image.error().message;
  const auto mem = image->memory.bytes();
  const Bytes expected = {0, 1, 2, 3, 4, 0xEE, 0xEE, 7, 8, 0};
  EXPECT_EQ(Bytes(mem.begin() + 0xFFF, mem.begin() + 0x1009), expected);
  EXPECT_EQ(mem[0x1100], 0);
  EXPECT_EQ(image->entry, 0x2000u);
}

TEST(Load, HonoursLongerTableEntries) {
  // Entry size 40: the second entry starts 40 bytes after the first.
  Bytes file = elf_header(kEntry, kHeaderBytes, 40, 2);
  test::put_segment(file, kHeaderBytes, {1, 0, 0x3000, 4, 4});
  file.resize(kHeaderBytes + 40, 0x55);
  test::put_segment(file, kHeaderBytes + 40, {1, 0, 0x4000, 4, 4});
  auto image = load(file);
  ASSERT_TRUE(image.ok()) << image.error().message;
  EXPECT_EQ(image->memory.bytes()[0x3000], 0x7F);
  EXPECT_EQ(image->memory.bytes()[0x4003], 'F');
}

}  // namespace
}  // namespace l1::vm
