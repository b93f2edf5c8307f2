// Checkpoint files: what is stored comes back exactly, a state that does not
// match its header is refused, and the writer keeps the two newest.
#include "node/checkpoint.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "node/checkpoint_writer.h"
#include "temp_folder.h"

namespace l1::node {
namespace {

using testing::TempFolder;

// Each n gives a distinct key because byte 0 alone already differs. The last byte is n*3 cut to 8
// bits, e.g. 20 gives 60; for the n below 50 used here it never wraps.
Hash32 key_of(std::uint8_t n) {
  Hash32 key{};
  key[0] = n;
  key[31] = static_cast<std::uint8_t>(n * 3);
  return key;
}

// A head paired with the state tree it describes, so that both can be encoded into one checkpoint.
struct Stored {
  CheckpointHead head;
  state::StateTree state;
};

// Entry n holds n bytes, each equal to n, so key_of(0) maps to an empty value. The root is read
// only after all 50 sets, so the head matches the state unless a test alters it.
Stored sample(std::uint64_t height) {
  Stored s;
  for (std::uint8_t n = 0; n < 50; ++n) s.state.set(key_of(n), Bytes(n, n));
  s.head.genesis_hash[0] = 7;
  s.head.header.height = height;
  s.head.header.state_root = s.state.root();
  s.head.changes = {{3, Bytes{1, 2, 3}}};
  s.head.index_lengths = Bytes{9, 9};
  return s;
}

TEST(CheckpointFile, LoadsWhatWasStored) {
  TempFolder folder;
  const Stored s = sample(12);
  auto stored = store_checkpoint(folder.path(), 12, encode_checkpoint(s.head, s.state));
  ASSERT_TRUE(stored.ok()) << stored.error();
  auto loaded = load_checkpoint(*stored, s.head.genesis_hash);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->head.header, s.head.header);
  EXPECT_EQ(loaded->head.changes.size(), 1u);
  EXPECT_EQ(loaded->head.index_lengths, s.head.index_lengths);
  // The sample never sets entry_count. The 50 comes back from the encoded state, one for each
  // key_of(0) through key_of(49).
  EXPECT_EQ(loaded->head.entry_count, 50u);
  EXPECT_EQ(loaded->state.root(), s.state.root());
  // Key 20 was stored as Bytes(20, 20), so its value is 20 bytes long.
  EXPECT_EQ(loaded->state.get(key_of(20)).value().size(), 20u);

  // The offer's chunks cover the file exactly.
  auto offered = offer_checkpoint(*stored);
  ASSERT_TRUE(offered.ok()) << offered.error();
  EXPECT_EQ(offered->height, 12u);
  EXPECT_EQ(offered->size, std::filesystem::file_size(*stored));
  EXPECT_EQ(offered->chunks.size(), 1u);
}

TEST(CheckpointFile, AStateThatIsNotTheHeadersIsRefused) {
  TempFolder folder;
  Stored s = sample(5);
  // Flipping one bit of the recorded root still encodes and stores, so the mismatch is found only
  // when loading.
  s.head.header.state_root[0] ^= 1;
  auto stored = store_checkpoint(folder.path(), 5, encode_checkpoint(s.head, s.state));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(load_checkpoint(*stored, s.head.genesis_hash).error(), "its state does not match its header");
  Hash32 other = s.head.genesis_hash;
  other[1] = 1;
  // The file whose root is already wrong reports the chain mismatch instead, so the genesis check
  // is the one that decides first.
  EXPECT_EQ(load_checkpoint(*stored, other).error(), "it belongs to another chain");
}

TEST(CheckpointFile, TheTwoNewestAreKept) {
  TempFolder folder;
  // Four stores at rising heights; after them only 16 and 12 remain.
  for (std::uint64_t h : {4, 8, 12, 16}) {
    const Stored s = sample(h);
    ASSERT_TRUE(store_checkpoint(folder.path(), h, encode_checkpoint(s.head, s.state)).ok());
  }
  const auto kept = list_checkpoints(folder.path());
  ASSERT_EQ(kept.size(), 2u);
  // Listed newest first, as height and path pairs, and the path's file name is what
  // checkpoint_name gives for that height.
  EXPECT_EQ(kept[0].first, 16u);
  EXPECT_EQ(kept[1].first, 12u);
  EXPECT_EQ(kept[0].second.filename(), checkpoint_name(16));
}

}  // namespace
}  // namespace l1::node
