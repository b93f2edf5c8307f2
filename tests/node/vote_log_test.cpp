// Vote log: which messages load yields, the torn tail cut so that later
// appends stay visible, doubt that stops start-up, reset, and the stop on a
// failed write.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "consensus/message.h"
#include "consensus/proposal.h"
#include "node/vote_log.h"
#include "temp_folder.h"
#include "validators/test_keys.h"
#include "validators/vote.h"

namespace l1::node {
namespace {

using consensus::Message;
using testing::append_bytes;
using testing::concat;
using testing::limit_file_size;
using testing::prefix;
using testing::read_bytes;
using testing::record;
using testing::TempFolder;
using testing::write_bytes;
using validators::VoteStep;

constexpr validators::ChainId kChain = 0x0a0b0c0d;

// Each vote is signed by validator 0 under a one-key policy. The block hash is filled with the low
// byte of height + round, so vote(5, 0) and vote(4, 1) share a block and differ only in height and
// round.
Message vote(std::uint64_t height, std::uint32_t round, VoteStep step = VoteStep::kPrevote) {
  Hash32 block{};
  block.fill(static_cast<std::uint8_t>(height + round));
  return validators::sign_vote(kChain, step, height, round, block, 0, validators::testing::keypairs_of({0}),
                               validators::testing::single_policy(0));
}

Message proposal(std::uint64_t height, std::uint32_t round) {
  ledger::Block block;
  block.header.chain_id = kChain;
  block.header.height = height;
  return consensus::sign_proposal(kChain, height, round, std::nullopt, block, 0, validators::testing::keypairs_of({0}),
                                  validators::testing::single_policy(0));
}

// An open error is reported as a non-fatal test failure carrying the log's message.
VoteLog open_log(const std::filesystem::path& file) {
  auto log = VoteLog::open(file);
  if (!log) ADD_FAILURE() << log.error();
  return std::move(log).value();
}

// A new VoteLog is opened for each call, so the load sees only what is on disk and not what an
// earlier log object holds.
std::vector<Message> load_fresh(const std::filesystem::path& file, std::uint64_t height) {
  auto loaded = open_log(file).load(height);
  if (!loaded) ADD_FAILURE() << loaded.error();
  return loaded ? std::move(*loaded) : std::vector<Message>{};
}

TEST(VoteLog, AppendWritesOneRecordAndAnswersTheEncoding) {
  TempFolder folder;
  const Message m = vote(5, 0);
  VoteLog log = open_log(folder / "wal.bin");
  const Bytes encoded = log.append(m);
  // `append` returns the bytes it encoded, and the file then holds exactly one record that frames
  // them.
  EXPECT_EQ(encoded, consensus::encode_message(m));
  EXPECT_EQ(read_bytes(folder / "wal.bin"), record(encoded));
}

TEST(VoteLog, LoadKeepsTheMessagesOfTheHeightInFileOrder) {
  TempFolder folder;
  // Heights 4 and 5 are interleaved, so each load has to filter by height and keep the file order.
  const std::vector<Message> written = {vote(4, 0), proposal(5, 0), vote(5, 0), vote(4, 1),
                                        vote(5, 1, VoteStep::kPrecommit)};
  {
    VoteLog log = open_log(folder / "wal.bin");
    for (const Message& m : written) (void)log.append(m);
  }
  const Bytes before = read_bytes(folder / "wal.bin");
  EXPECT_EQ(load_fresh(folder / "wal.bin", 5), (std::vector<Message>{written[1], written[2], written[4]}));
  EXPECT_EQ(load_fresh(folder / "wal.bin", 4), (std::vector<Message>{written[0], written[3]}));
  EXPECT_TRUE(load_fresh(folder / "wal.bin", 6).empty());  // an older height yields nothing
  // Loading a whole file leaves its bytes unchanged.
  EXPECT_EQ(read_bytes(folder / "wal.bin"), before);
}

TEST(VoteLog, ACompleteRecordThatDoesNotDecodeFailsTheLoadAndIsKept) {
  const Message a = vote(7, 0);
  const Message b = proposal(7, 1);
  const Bytes good = record(consensus::encode_message(a));
  struct Case {
    const char* name;
    Bytes bad;
  };
  // Each of these is a complete record whose payload does not decode. The third is b's encoding
  // cut to 20 bytes.
  const Case cases[] = {
      {"garbage", record({0xff, 0xff, 0xff})},
      {"empty", record({})},
      {"a message cut short", record(prefix(consensus::encode_message(b), 20))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    // Decodable records after it: skipping the bad one would look like a whole log.
    const Bytes file = concat({good, c.bad, record(consensus::encode_message(b)), {0x01, 0x02}});
    // The two trailing bytes are a torn tail too. The error must still name the bad record in the
    // middle.
    write_bytes(folder / "wal.bin", file);
    auto loaded = open_log(folder / "wal.bin").load(7);
    ASSERT_FALSE(loaded.ok());
    // The offset is good.size() because the bad record starts right after the single good record.
    EXPECT_EQ(loaded.error(),
              (folder / "wal.bin").string() + " is corrupt at byte " + std::to_string(good.size()) +
                  ": the record does not decode");
    // A corrupt log is left exactly as it was; nothing is cut.
    EXPECT_EQ(read_bytes(folder / "wal.bin"), file);
  }
}

TEST(VoteLog, AReadErrorFailsTheOpen) {
  TempFolder folder;
  // /proc/self/mem opens for reading and writing, but reading at offset 0
  // (never mapped) fails with EIO: a read error that even root gets.
  const auto file = folder / "wal.bin";
  std::filesystem::create_symlink("/proc/self/mem", file);
  auto log = VoteLog::open(file);
  ASSERT_FALSE(log.ok());
  // The message carries the path and the system's text for the error.
  EXPECT_EQ(log.error(), "cannot read " + file.string() + ": Input/output error");
}

TEST(VoteLog, TornTailIsCutAndLaterAppendsAreSeen) {
  const Message a = vote(3, 0);
  const Message b = vote(3, 0, VoteStep::kPrecommit);
  const Message c = vote(3, 1);
  const Bytes whole = concat({record(consensus::encode_message(a)), record(consensus::encode_message(b))});
  const Bytes torn = record(consensus::encode_message(c));
  // The kept lengths run from one byte up to one byte short of the whole record, so the tail is
  // cut at several points inside it.
  for (std::size_t kept : {std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{10}, torn.size() - 1}) {
    SCOPED_TRACE(kept);
    TempFolder folder;
    const auto file = folder / "wal.bin";
    write_bytes(file, concat({whole, prefix(torn, kept)}));
    {
      VoteLog log = open_log(file);
      EXPECT_EQ(log.load(3).value(), (std::vector<Message>{a, b}));
      // The load cuts the file back to the two whole records. c is then appended straight after b;
      // without the cut, it would follow the torn bytes and a later load would not reach it.
      EXPECT_EQ(read_bytes(file), whole);
      (void)log.append(c);
    }
    EXPECT_EQ(load_fresh(file, 3), (std::vector<Message>{a, b, c}));
  }
}

TEST(VoteLog, LoadDoesNotCutWhatWasAppendedSinceOpen) {
  TempFolder folder;
  const auto file = folder / "wal.bin";
  const Message a = vote(3, 0);
  // The file opens with two bytes that do not make a whole record.
  write_bytes(file, Bytes{0x01, 0x02});
  VoteLog log = open_log(file);
  (void)log.append(a);
  // The load yields nothing, yet the file still holds the two leading bytes followed by a's
  // record: the cut never removes what this log appended after opening.
  EXPECT_TRUE(log.load(3).value().empty());
  EXPECT_EQ(read_bytes(file), concat({{0x01, 0x02}, record(consensus::encode_message(a))}));
}

TEST(VoteLog, ResetEmptiesTheFileAndAppendsStartOver) {
  TempFolder folder;
  const auto file = folder / "wal.bin";
  const Message c = vote(9, 2);
  {
    VoteLog log = open_log(file);
    (void)log.append(vote(8, 0));
    (void)log.append(vote(8, 1));
    log.reset();
    // After `reset` the file is empty, so the next append is the only record in it.
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
    (void)log.append(c);
  }
  EXPECT_EQ(read_bytes(file), record(consensus::encode_message(c)));
  EXPECT_EQ(load_fresh(file, 9), (std::vector<Message>{c}));
}

TEST(VoteLog, OpenFailureNamesTheFile) {
  TempFolder folder;
  // The parent folder does not exist, so the open fails. The error names the path and gives the
  // system's reason.
  const auto file = folder / "absent" / "wal.bin";
  auto log = VoteLog::open(file);
  ASSERT_FALSE(log.ok());
  EXPECT_EQ(log.error(), "cannot open " + file.string() + ": No such file or directory");
}

TEST(VoteLogDeathTest, FailedWriteStopsTheNode) {
  TempFolder folder;
  VoteLog log = open_log(folder / "wal.bin");
  const Message m = vote(1, 0);
  // EXPECT_EXIT runs the block in a child process, so only the child's file size is limited. The
  // append then fails with File too large, and the child must exit with code 1 after printing the
  // anchored stop message.
  EXPECT_EXIT(
      {
        limit_file_size(100);
        (void)log.append(m);
      },
      ::testing::ExitedWithCode(1), "^stopping: cannot write the vote log \\(File too large\\); is the disk full\\?");
}

}  // namespace
}  // namespace l1::node
