// Block log: replay of whole, torn and over-long files, reads by height,
// appends after a cut, the folder lock, and the stop on a failed write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node/block_log.h"
#include "temp_folder.h"

namespace l1::node {
namespace {

using testing::append_bytes;
using testing::concat;
using testing::limit_file_size;
using testing::prefix;
using testing::read_bytes;
using testing::record;
using testing::TempFolder;
using testing::write_bytes;

// A payload whose bytes name it, so a shifted offset shows.
Bytes marked(std::size_t size, std::uint8_t mark) {
  // Byte i is mark + 7i, wrapping at 256. Different marks or a shifted start give different bytes,
  // so a misplaced payload fails the comparison.
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(mark + i * 7);
  return out;
}

// Little-endian: the low byte comes first, as in each record's length field.
Bytes le32(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 24)};
}

struct Replayed {
  Result<void, std::string> result;
  std::vector<Bytes> payloads;
};

// Each payload is copied out of the span, so it outlives the callback.
Replayed replay_all(BlockLog& log) {
  std::vector<Bytes> payloads;
  auto result = log.replay([&](ByteSpan p) -> Result<void, std::string> {
    payloads.emplace_back(p.begin(), p.end());
    return {};
  });
  return {std::move(result), std::move(payloads)};
}

// The folder is both the home of blocks.bin and the folder that gets locked.
BlockLog open_log(const TempFolder& folder) {
  auto log = BlockLog::open(folder / "blocks.bin", folder.path());
  if (!log) ADD_FAILURE() << log.error();
  return std::move(log).value();
}

// Each record is a 4-byte length followed by the payload, so a location points past the length
// field. kA then kB give {4, 5} and {13, 300}: kB's payload starts after kA's 9-byte record and
// its own 4-byte field.
std::vector<BlockLocation> locations_of(const std::vector<Bytes>& payloads) {
  std::vector<BlockLocation> out;
  std::uint64_t at = 0;
  for (const Bytes& p : payloads) {
    out.push_back({at + 4, static_cast<std::uint32_t>(p.size())});
    at += 4 + p.size();
  }
  return out;
}

// Payloads of 5 and 300 bytes, so record(kB) is 304 bytes and its prefixes cut at every part of a
// record.
const Bytes kA = marked(5, 1);
const Bytes kB = marked(300, 2);

struct ReplayCase {
  const char* name;
  std::vector<Bytes> records;  // the complete records, all kept
  Bytes tail;                  // bytes after them, all cut
};

TEST(BlockLogReplay, KeepsCompleteRecordsAndCutsTheTail) {
  const Bytes over_long = concat({le32(kMaxBlockRecord + 1), Bytes(kMaxBlockRecord + 1, 0)});
  // Each tail is shorter than one full record: a partial length field, a bare length field, or a
  // prefix of record(kB) cut inside the field or the payload. Prefix 303 is one byte short of the
  // whole record.
  const std::vector<ReplayCase> cases = {
      {"empty", {}, {}},
      {"1 byte", {}, {0x09}},
      {"2 bytes", {}, {0x09, 0x00}},
      {"3 bytes", {}, {0x00, 0x00, 0x00}},
      {"length field only", {}, le32(5)},
      {"one record", {kA}, {}},
      {"two records", {kA, kB}, {}},
      {"empty payload", {kA, {}, kB}, {}},
      {"torn inside the length field, 1 byte", {kA}, prefix(record(kB), 1)},
      {"torn inside the length field, 3 bytes", {kA}, prefix(record(kB), 3)},
      {"torn right after the length field", {kA}, prefix(record(kB), 4)},
      {"torn one byte into the payload", {kA}, prefix(record(kB), 5)},
      {"torn mid payload", {kA}, prefix(record(kB), 150)},
      {"torn one byte short", {kA}, prefix(record(kB), 303)},
      {"exactly 8 MiB is accepted", {kA, marked(kMaxBlockRecord, 3)}, {}},
      {"records straddling the read buffer", {marked(9000, 4), kA, marked(8192, 5), marked(8187, 6), kB}, {}},
      {"straddling, then torn", {marked(8190, 4), kA}, prefix(record(marked(9000, 5)), 8500)},
  };
  for (const ReplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    Bytes file;
    // The complete records are written first; whole keeps that part alone for the size and content
    // checks.
    for (const Bytes& r : c.records) file = concat({file, record(r)});
    const Bytes whole = file;
    file = concat({file, c.tail});
    write_bytes(folder / "blocks.bin", file);

    BlockLog log = open_log(folder);
    Replayed replayed = replay_all(log);
    ASSERT_TRUE(replayed.result.ok()) << replayed.result.error();
    EXPECT_EQ(replayed.payloads, c.records);
    // Heights count complete records only.
    EXPECT_EQ(log.height(), c.records.size());
    EXPECT_EQ(log.index(), locations_of(c.records));
    // end() is where the next append will land, which is the byte size of the complete records.
    EXPECT_EQ(log.end(), whole.size());
    // The torn tail is removed from the disk, not just skipped.
    EXPECT_EQ(read_bytes(folder / "blocks.bin"), whole);
  }
}

// An append never writes a length field over the limit, so such a field is
// damage, not a torn tail: cutting there would silently drop every block
// after it.
TEST(BlockLogReplay, ALengthFieldOverTheLimitFailsAndCutsNothing) {
  struct Case {
    const char* name;
    Bytes tail;
  };
  const Case cases[] = {
      {"with the bytes present", concat({le32(kMaxBlockRecord + 1), Bytes(kMaxBlockRecord + 1, 0)})},
      {"then valid records", concat({le32(0xffffffff), record(kB), record(kA)})},
      {"as the last 4 bytes", le32(kMaxBlockRecord + 1)},
      {"text after the records", {'g', 'a', 'r', 'b', 'a', 'g', 'e'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    // Two good records come first, so the bad length field sits at byte 8 + 5 + 300 = 313, at
    // height 3.
    const Bytes file = concat({record(kA), record(kB), c.tail});
    write_bytes(folder / "blocks.bin", file);
    BlockLog log = open_log(folder);
    Replayed replayed = replay_all(log);
    ASSERT_FALSE(replayed.result.ok());
    // The tail's first four bytes, read little-endian, are the length the error reports; for the
    // text case those are its first four letters.
    const std::uint32_t length = c.tail[0] | c.tail[1] << 8 | c.tail[2] << 16 | static_cast<std::uint32_t>(c.tail[3]) << 24;
    EXPECT_EQ(replayed.result.error(), "block log is corrupt at height 3: the length field at byte " +
                                           std::to_string(8 + kA.size() + kB.size()) + " says " +
                                           std::to_string(length) + " bytes, over the 8 MiB limit");
    // A failed replay leaves every byte in place, including the valid records after the bad field.
    EXPECT_EQ(read_bytes(folder / "blocks.bin"), file);
  }
}

// The file ends with a torn 10-byte prefix of a fourth record, which a successful replay would
// cut.
TEST(BlockLogReplay, StepErrorLeavesTheFileUntouched) {
  TempFolder folder;
  const Bytes file = concat({record(kA), record(kB), record(kA), prefix(record(kB), 10)});
  write_bytes(folder / "blocks.bin", file);
  BlockLog log = open_log(folder);
  int calls = 0;
  auto result = log.replay([&](ByteSpan) -> Result<void, std::string> {
    // The callback's error stops replay at the second record and is returned unchanged.
    if (++calls == 2) return Err{std::string("block log is corrupt at height 2")};
    return {};
  });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "block log is corrupt at height 2");
  EXPECT_EQ(calls, 2);
  // After a step error the torn tail is still there: nothing is cut.
  EXPECT_EQ(read_bytes(folder / "blocks.bin"), file);
}

TEST(BlockLogRead, ByHeight) {
  TempFolder folder;
  write_bytes(folder / "blocks.bin", concat({record(kA), record(kB)}));
  BlockLog log = open_log(folder);
  ASSERT_TRUE(replay_all(log).result.ok());
  const StoredBlockError missing{404, "No such block"};
  // Heights start at 1: 0, one past the last height (3) and the largest uint64 all get 404.
  for (std::uint64_t h : {std::uint64_t{0}, std::uint64_t{3}, ~std::uint64_t{0}}) {
    auto r = log.read(h);
    ASSERT_FALSE(r.ok()) << h;
    EXPECT_EQ(r.error(), missing);
  }
  EXPECT_EQ(log.read(1).value(), kA);
  EXPECT_EQ(log.read(2).value(), kB);
}

// A restart from a checkpoint replays only what lies above it, and a node
// that synced its state numbers its records from above that height.
TEST(BlockLogReplay, AfterAHeightAndAboveABase) {
  TempFolder folder;
  const Bytes c = marked(9000, 3);
  const Bytes file = concat({record(kA), record(c), record(kB), prefix(record(c), 30)});
  write_bytes(folder / "blocks.bin", file);
  {
    BlockLog log = open_log(folder);
    // scan() indexes the records without a callback, so blocks can be read before any replay.
    ASSERT_TRUE(log.scan().ok());
    // Readable before anything is replayed; nothing cut yet.
    EXPECT_EQ(log.read(2).value(), c);
    EXPECT_EQ(read_bytes(folder / "blocks.bin"), file);
    std::vector<Bytes> fed;
    ASSERT_TRUE(log.replay([&](ByteSpan p) -> Result<void, std::string> {
                     fed.emplace_back(p.begin(), p.end());
                     return {};
                   }, 1).ok());
    EXPECT_EQ(fed, (std::vector<Bytes>{c, kB}));
    EXPECT_EQ(log.height(), 3u);
    // Replay cuts the 30-byte torn prefix of a fourth record, even when it started above height 1.
    EXPECT_EQ(log.end(), file.size() - 30);
  }
  BlockLog log = open_log(folder);
  // With a base of 100, the three records become heights 101 to 103, and height 100 itself is not
  // found.
  log.set_base(100);
  const Replayed replayed = replay_all(log);
  ASSERT_TRUE(replayed.result.ok());
  EXPECT_EQ(replayed.payloads.size(), 3u);
  EXPECT_EQ(log.height(), 103u);
  EXPECT_EQ(log.read(100).error(), (StoredBlockError{404, "No such block"}));
  EXPECT_EQ(log.read(101).value(), kA);
  EXPECT_EQ(log.read(103).value(), kB);
}

TEST(BlockLogRead, FileShorterThanTheIndexIsAServerError) {
  TempFolder folder;
  write_bytes(folder / "blocks.bin", record(kB));
  BlockLog log = open_log(folder);
  ASSERT_TRUE(replay_all(log).result.ok());
  // The index still says kB's payload runs from byte 4 for 300 bytes, but the file now stops at
  // 100, so the read fails as a server error, not a 404.
  std::filesystem::resize_file(folder / "blocks.bin", 100);
  auto r = log.read(1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), (StoredBlockError{500, "Could not read the block from disk"}));
}

TEST(BlockLogAppend, LandsAtTheCutPointAndSurvivesReopening) {
  TempFolder folder;
  // kA's 9-byte record is followed by 77 torn bytes, which replay cuts before the append.
  write_bytes(folder / "blocks.bin", concat({record(kA), prefix(record(kB), 77)}));
  const Bytes c = marked(1000, 9);
  {
    BlockLog log = open_log(folder);
    ASSERT_TRUE(replay_all(log).result.ok());
    log.append(c);
    EXPECT_EQ(log.height(), 2u);
    EXPECT_EQ(log.index(), locations_of({kA, c}));
    // 4 + 5 + 4 + 1000 = 1013: the new record starts right where kA's ends.
    EXPECT_EQ(log.end(), 4 + kA.size() + 4 + c.size());
    EXPECT_EQ(log.read(2).value(), c);
  }
  // Read after the log is closed: exactly two records and no torn bytes left.
  EXPECT_EQ(read_bytes(folder / "blocks.bin"), concat({record(kA), record(c)}));
  BlockLog again = open_log(folder);
  EXPECT_EQ(replay_all(again).payloads, (std::vector<Bytes>{kA, c}));
}

TEST(BlockLogAppend, NewFileThenReopen) {
  TempFolder folder;
  {
    // Opening a folder without blocks.bin creates an empty log with end 0.
    BlockLog log = open_log(folder);
    ASSERT_TRUE(replay_all(log).result.ok());
    EXPECT_EQ(log.end(), 0u);
    log.append(kB);
    log.append(kA);
    EXPECT_EQ(log.read(1).value(), kB);
  }
  BlockLog again = open_log(folder);
  EXPECT_EQ(replay_all(again).payloads, (std::vector<Bytes>{kB, kA}));
}

// The lock is per data folder, not per file handle: a second open while the first is alive fails.
TEST(BlockLogOpen, SecondOpenOfTheSameFolderIsRefused) {
  TempFolder folder;
  const std::filesystem::path data = folder.path() / "data";
  std::filesystem::create_directory(data);
  {
    auto first = BlockLog::open(data / "blocks.bin", data);
    ASSERT_TRUE(first.ok()) << first.error();
    auto second = BlockLog::open(data / "blocks.bin", data);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "another node is already running on " + data.string());
  }
  // The lock goes with the first handle.
  EXPECT_TRUE(BlockLog::open(data / "blocks.bin", data).ok());
}

TEST(FolderLock, HeldByTheBlockLogUntilItCloses) {
  TempFolder folder;
  const std::filesystem::path data = folder.path() / "data";
  std::filesystem::create_directory(data);
  const std::string locked = "another node is already running on " + data.string();
  {
    auto lock = FolderLock::take(data);
    ASSERT_TRUE(lock.ok()) << lock.error();
    EXPECT_EQ(FolderLock::take(data).error(), locked);
    // The lock is moved into the log, which holds it from then on, so taking it again still fails
    // until the log goes out of scope.
    auto log = BlockLog::open(data / "blocks.bin", data, std::move(*lock));
    ASSERT_TRUE(log.ok()) << log.error();
    EXPECT_EQ(FolderLock::take(data).error(), locked);
  }
  EXPECT_TRUE(FolderLock::take(data).ok());
  // A folder that does not exist fails to lock with the same message as a held lock.
  EXPECT_EQ(FolderLock::take(folder.path() / "absent").error(),
            "another node is already running on " + (folder.path() / "absent").string());
}

TEST(BlockLogOpen, MissingFolder) {
  TempFolder folder;
  // The folder is absent, so the open fails with the OS error text.
  auto log = BlockLog::open(folder / "absent/blocks.bin", folder / "absent");
  ASSERT_FALSE(log.ok());
  EXPECT_EQ(log.error(), "cannot open block log: No such file or directory");
}

TEST(BlockLogAppendDeathTest, FailedWriteStopsTheNode) {
  TempFolder folder;
  BlockLog log = open_log(folder);
  ASSERT_TRUE(replay_all(log).result.ok());
  // The file size limit is set inside the death-test statement, so it applies only to the child
  // that must exit. The 304-byte record goes past 100 bytes and the write fails.
  EXPECT_EXIT(
      {
        limit_file_size(100);
        log.append(kB);
      },
      ::testing::ExitedWithCode(1),
      "^stopping: cannot write the block log \\(File too large\\); is the disk full\\?\n$");
}

TEST(BlockLogAppendDeathTest, RecordOverTheReadLimitIsNeverWritten) {
  TempFolder folder;
  BlockLog log = open_log(folder);
  ASSERT_TRUE(replay_all(log).result.ok());
  // 8 MiB + 1 = 8388609 bytes, one over what replay accepts. Append stops before writing, so the
  // file stays empty.
  const Bytes too_long(kMaxBlockRecord + 1, 0);
  EXPECT_EXIT(log.append(too_long), ::testing::ExitedWithCode(1),
              "^stopping: cannot write the block log \\(a record of 8388609 bytes is over the 8 MiB limit\\)");
  EXPECT_EQ(std::filesystem::file_size(folder / "blocks.bin"), 0u);
}

}  // namespace
}  // namespace l1::node
