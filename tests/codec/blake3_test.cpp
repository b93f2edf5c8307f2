// BLAKE3 against the published test vectors, on every implementation path
// the machine supports.
#include "codec/blake3.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "util/hex.h"

namespace l1::codec {
namespace {

// One entry of the vector file. Its three hex strings share one extended output length, and their
// first 64 hex characters are the default 32-byte digest, which the default-finalize check relies
// on.
struct VectorCase {
  std::size_t input_len;
  std::string hash;
  std::string keyed_hash;
  std::string derive_key;
};

// The inputs that all cases share: the key for keyed mode and the context string for derive-key
// mode.
struct Vectors {
  Blake3Key key;
  std::string context;
  std::vector<VectorCase> cases;
};

// Parsed once per process through a function-local static, then shared by every test and
// parameter. If the file cannot be read, nlohmann::json::parse throws and the calling test fails.
const Vectors& vectors() {
  static const Vectors v = [] {
    std::ifstream file(std::string(L1_TEST_DATA_DIR) + "/vectors/blake3_test_vectors.json");
    nlohmann::json j = nlohmann::json::parse(file);
    Vectors out;
    std::string key = j.at("key");
    // The key is the string's characters copied byte for byte. It is not decoded from hex.
    std::copy(key.begin(), key.end(), out.key.begin());
    out.context = j.at("context_string");
    for (const auto& c : j.at("cases")) {
      out.cases.push_back(
          {c.at("input_len"), c.at("hash"), c.at("keyed_hash"), c.at("derive_key")});
    }
    return out;
  }();
  return v;
}

// The input is the bytes 0, 1, ..., 250 repeated, so byte 251 is 0 again. Cases of equal length
// always get the same input.
Bytes pattern_input(std::size_t len) {
  Bytes input(len);
  for (std::size_t i = 0; i < len; ++i) input[i] = static_cast<std::uint8_t>(i % 251);
  return input;
}

// Reads len bytes of extended output. The hasher is taken by const reference, so finalizing does
// not consume it, and the same hasher can be finalized again for its 32-byte digest.
std::string full_output(const Blake3& hasher, std::size_t len) {
  Bytes out(len);
  hasher.finalize(out);
  return to_hex(out);
}

// Feeds the input in pieces whose sizes cross block and chunk boundaries at
// odd offsets.
void update_in_pieces(Blake3& hasher, ByteSpan input) {
  // The sizes add up to 7701 and repeat for longer inputs. Piece ends fall at 1, 64, 129, 136,
  // 1159, 1160, 3209, ...: one lands on a 64-byte block boundary and the rest fall off it, inside
  // blocks and chunks.
  static constexpr std::size_t kPieces[] = {1, 63, 65, 7, 1023, 1, 2049, 64, 4095, 333};
  std::size_t i = 0;
  while (!input.empty()) {
    // The last piece is clipped to what is left, so any length works. An empty input makes no
    // update call at all.
    std::size_t n = std::min(input.size(), kPieces[i++ % std::size(kPieces)]);
    hasher.update(input.first(n));
    input = input.subspan(n);
  }
}

// Each test runs with the implementation forced to one path. The forced choice outlives the test
// unless it is reset, so TearDown clears it. A path the CPU lacks is skipped rather than failed.
class Blake3PathTest : public testing::TestWithParam<Blake3Path> {
 protected:
  void SetUp() override {
    if (!blake3_force_path(GetParam())) GTEST_SKIP() << "path not supported here";
  }
  void TearDown() override { blake3_reset_path(); }
};

// For every vector, each of the three modes is hashed in a single update and in uneven pieces, and
// both must give the full extended output.
TEST_P(Blake3PathTest, MatchesVectorsInAllModes) {
  const Vectors& v = vectors();
  for (const VectorCase& c : v.cases) {
    SCOPED_TRACE(c.input_len);
    const Bytes input = pattern_input(c.input_len);
    const std::size_t out_len = c.hash.size() / 2;
    // expected refers into the case c, which outlives the modes array.
    struct Mode {
      Blake3 hasher;
      const std::string& expected;
    };
    Mode modes[] = {{Blake3(), c.hash},
                    {Blake3::keyed(v.key), c.keyed_hash},
                    {Blake3::derive_key(v.context), c.derive_key}};
    for (Mode& mode : modes) {
      // Copied before any input, so both hashers start from the same mode state, keyed or
      // derive-key.
      Blake3 pieces = mode.hasher;
      mode.hasher.update(input);
      update_in_pieces(pieces, input);
      EXPECT_EQ(full_output(mode.hasher, out_len), mode.expected);
      // The default finalize yields 32 bytes, which are the first 64 hex characters of the
      // extended output.
      EXPECT_EQ(to_hex(mode.hasher.finalize()), mode.expected.substr(0, 64));
      EXPECT_EQ(full_output(pieces, out_len), mode.expected);
    }
  }
}

// Output read from byte offset seek must equal the tail of the extended output from hex position 2
// * seek. Offsets 63, 64, 65 and 130 sit around 64-byte output block edges. The largest case is
// used, and its output must be longer than 130 bytes.
TEST_P(Blake3PathTest, SeekReadsTheSameExtendedOutput) {
  const VectorCase& c = vectors().cases.back();
  Blake3 hasher;
  hasher.update(pattern_input(c.input_len));
  for (std::size_t seek : {1, 31, 63, 64, 65, 100, 130}) {
    SCOPED_TRACE(seek);
    Bytes out(c.hash.size() / 2 - seek);
    hasher.finalize_seek(seek, out);
    EXPECT_EQ(to_hex(out), c.hash.substr(2 * seek));
  }
}

// The short derivation takes a precomputed context key and only inputs of up to two blocks, so
// longer vectors are skipped. Its 32 bytes must match the first 64 hex characters of derive-key
// mode.
TEST_P(Blake3PathTest, DeriveShortEqualsDeriveKeyMode) {
  const Vectors& v = vectors();
  const Blake3Key context_key = derive_context_key(v.context);
  for (const VectorCase& c : v.cases) {
    if (c.input_len > 2 * kBlake3BlockLen) continue;
    SCOPED_TRACE(c.input_len);
    EXPECT_EQ(to_hex(blake3_derive_short(context_key, pattern_input(c.input_len))),
              c.derive_key.substr(0, 64));
  }
}

// The batch form takes count pointers to inputs of one shared length, and its result for each
// input must match the single form.
TEST_P(Blake3PathTest, DeriveShortManyEqualsSingle) {
  const Blake3Key context_key = derive_context_key("l1.smt.node.v1");
  Bytes pool(64 * 41);
  for (std::size_t i = 0; i < pool.size(); ++i) pool[i] = static_cast<std::uint8_t>(i * 7 + i / 64);
  for (std::size_t len : {0, 1, 32, 63, 64, 65}) {
    // Counts around every lane width, with a tail left for narrower paths.
    for (std::size_t count : {1, 3, 4, 8, 15, 16, 17, 40}) {
      SCOPED_TRACE(testing::Message() << "len " << len << " count " << count);
      std::vector<const std::uint8_t*> inputs(count);
      for (std::size_t i = 0; i < count; ++i)
        inputs[i] = pool.data() + (i * 37) % (pool.size() - len);
      std::vector<Hash32> out(count);
      blake3_derive_short_many(context_key, inputs.data(), len, out.data(), count);
      for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(out[i], blake3_derive_short(context_key, ByteSpan(inputs[i], len))) << i;
      }
    }
  }
}

// Every vector length in one batch, then in smaller batches (so that each
// lane width and the one-by-one path run), with a second context mixed in.
TEST_P(Blake3PathTest, DeriveManyMatchesVectorsAndSingleHashes) {
  const Vectors& v = vectors();
  const Blake3Key context_key = derive_context_key(v.context);
  const Blake3Key other_key = derive_context_key("l1.tx.witness.v1");
  std::vector<Bytes> inputs;
  for (const VectorCase& c : v.cases) inputs.push_back(pattern_input(c.input_len));
  for (std::size_t batch : {v.cases.size(), std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{9},
                            std::size_t{17}}) {
    SCOPED_TRACE(testing::Message() << "batch " << batch);
    for (std::size_t begin = 0; begin < inputs.size(); begin += batch) {
      // The final batch takes whatever remains, so uneven tails are covered too.
      const std::size_t end = std::min(inputs.size(), begin + batch);
      std::vector<Blake3DeriveInput> many;
      for (std::size_t i = begin; i < end; ++i) {
        // Each input goes in twice, first with the vector context and then with the other key.
        // Output 2k is therefore input begin + k under the vector context, and 2k + 1 is the same
        // input under the other key.
        many.push_back({&context_key, inputs[i]});
        many.push_back({&other_key, inputs[i]});
      }
      std::vector<Hash32> out(many.size());
      blake3_derive_many(many, out.data());
      for (std::size_t i = begin; i < end; ++i) {
        SCOPED_TRACE(v.cases[i].input_len);
        EXPECT_EQ(to_hex(out[2 * (i - begin)]), v.cases[i].derive_key.substr(0, 64));
        // The reference for the other key is a single hasher started from the precomputed context
        // key.
        Blake3 single = Blake3::derive_key_material(other_key);
        single.update(inputs[i]);
        EXPECT_EQ(out[2 * (i - begin) + 1], single.finalize());
      }
    }
  }
  // An empty batch with a null output pointer is also called. It has nothing to write.
  blake3_derive_many({}, nullptr);
}

// Inputs beyond the vectors' largest, so that full subtrees, the stack of
// chaining values and unaligned pieces are exercised; compared with the
// portable path, which the vectors pin down.
TEST_P(Blake3PathTest, LargeInputsMatchPortable) {
  // The lengths are 1 MiB, and 3 MiB plus 4097 bytes, which is four 1024-byte chunks and one byte
  // past 3 MiB.
  for (std::size_t len : {std::size_t{1} << 20, (std::size_t{3} << 20) + 4097}) {
    SCOPED_TRACE(len);
    const Bytes input = pattern_input(len);
    Blake3 whole = Blake3::keyed(vectors().key);
    // Both copies carry the keyed state from before any input.
    Blake3 pieces = whole;
    Blake3 large_pieces = whole;
    whole.update(input);
    update_in_pieces(pieces, input);
    // Pieces of many chunks that leave the chunk count at odd places, so
    // that batches of subtrees start unaligned.
    static constexpr std::size_t kLargePieces[] = {5 * 1024 + 1, 1000 * 1024 + 7, 37 * 1024,
                                                   (1 << 20) + 3, 3 * 1024 - 1};
    ByteSpan rest = input;
    for (std::size_t i = 0; !rest.empty(); ++i) {
      const std::size_t n = std::min(rest.size(), kLargePieces[i % std::size(kLargePieces)]);
      large_pieces.update(rest.first(n));
      rest = rest.subspan(n);
    }
    const Hash32 got = whole.finalize();
    EXPECT_EQ(pieces.finalize(), got);
    EXPECT_EQ(large_pieces.finalize(), got);

    // The reference is computed on the portable path. The parameter's path is then forced again,
    // so the next length and TearDown run on it.
    ASSERT_TRUE(blake3_force_path(Blake3Path::kPortable));
    Blake3 reference = Blake3::keyed(vectors().key);
    reference.update(input);
    EXPECT_EQ(reference.finalize(), got);
    ASSERT_TRUE(blake3_force_path(GetParam()));
  }
}

// Gives each instantiation a readable suffix. "Unknown" covers values outside the four
// enumerators.
std::string path_name(const testing::TestParamInfo<Blake3Path>& param) {
  switch (param.param) {
    case Blake3Path::kPortable: return "Portable";
    case Blake3Path::kSse41: return "Sse41";
    case Blake3Path::kAvx2: return "Avx2";
    case Blake3Path::kAvx512: return "Avx512";
  }
  return "Unknown";
}

// All four paths are instantiated on every machine, and SetUp skips the ones the CPU cannot run.
INSTANTIATE_TEST_SUITE_P(AllPaths, Blake3PathTest,
                         testing::Values(Blake3Path::kPortable, Blake3Path::kSse41,
                                         Blake3Path::kAvx2, Blake3Path::kAvx512),
                         path_name);

}  // namespace
}  // namespace l1::codec
