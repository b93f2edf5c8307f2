// BLAKE3 throughput on each implementation path: short derive-key hashes
// (state tree nodes, list roots), batches of them, and large inputs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "codec/blake3.h"
#include "codec/hash.h"
#include "util/hex.h"

namespace l1::codec {
namespace {

// Byte i is i mod 251, so the pattern repeats every 251 bytes; a length of 64 gives bytes 0
// through 63.
Bytes pattern_input(std::size_t len) {
  Bytes input(len);
  for (std::size_t i = 0; i < len; ++i) input[i] = static_cast<std::uint8_t>(i % 251);
  return input;
}

// Known answers, so that a fast wrong path cannot pass.
constexpr std::string_view kShortExpected =
    "9f1f6d40b096ca93e6011bfd6e79f4f23c24a73fc83f940f436ef9e2b1972d20";
constexpr std::string_view kLargeExpected =
    "4e94e6f582581a0f3855f3ce504b153e951e65036fe9e2f010b7e25473c54f98";
constexpr std::string_view kListRootExpected =
    "0c5dea92bdfb7eb65740839e464cfcaa6145fe900e35a510a7a9a8c054906ed3";

bool use_path(benchmark::State& state) {
  // The benchmark argument is a Blake3Path value. The forced path stays in effect until check
  // resets it, and an unsupported path skips the run before anything is timed.
  const auto path = static_cast<Blake3Path>(state.range(0));
  if (!blake3_force_path(path)) {
    state.SkipWithError("path not supported on this machine");
    return false;
  }
  return true;
}

void check(benchmark::State& state, const Hash32& got, std::string_view expected) {
  // The reset comes first, so the following benchmark starts on the default path whether or not
  // the hash matches.
  blake3_reset_path();
  if (to_hex(got) != expected) state.SkipWithError(("wrong hash " + to_hex(got)).c_str());
}

void BM_DeriveShort64(benchmark::State& state) {
  if (!use_path(state)) return;
  // The key is derived once outside the loop, so only the short derive is timed.
  const Blake3Key key = derive_context_key("l1.smt.node.v1");
  const Bytes input = pattern_input(64);
  Hash32 out{};
  for (auto _ : state) {
    out = blake3_derive_short(key, input);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  check(state, out, kShortExpected);
}

void BM_DeriveShortMany64(benchmark::State& state) {
  if (!use_path(state)) return;
  constexpr std::size_t kCount = 1024;
  const Blake3Key key = derive_context_key("l1.smt.node.v1");
  // The extra 64 bytes beyond 1,024 × 64 are more than enough to keep every input inside the pool:
  // the farthest input ends at 753 + 64 = 817 of 65,600 bytes.
  const Bytes pool = pattern_input(64 * kCount + 64);
  std::vector<const std::uint8_t*> inputs(kCount);
  // Every input is the same 64 bytes, so every output must equal the single hash.
  for (std::size_t i = 0; i < kCount; ++i) inputs[i] = pool.data() + 251 * (i % 4);
  std::vector<Hash32> out(kCount);
  for (auto _ : state) {
    blake3_derive_short_many(key, inputs.data(), 64, out.data(), kCount);
    benchmark::DoNotOptimize(out.data());
  }
  // Items are single hashes, 1,024 per iteration.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
  for (const Hash32& h : out) {
    if (h != out[0]) state.SkipWithError("lanes disagree");
  }
  check(state, out[kCount - 1], kShortExpected);
}

void BM_Hash4MiB(benchmark::State& state) {
  if (!use_path(state)) return;
  // 4 << 20 = 4,194,304 bytes.
  const Bytes input = pattern_input(std::size_t{4} << 20);
  Hash32 out{};
  for (auto _ : state) {
    Blake3 hasher;
    hasher.update(input);
    out = hasher.finalize();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  check(state, out, kLargeExpected);
}

// Input that stays in the L2 cache: the compression kernel alone, without
// waiting on memory.
void BM_Hash128KiB(benchmark::State& state) {
  const Bytes input = pattern_input(std::size_t{128} << 10);
  // This size has no fixed known answer, so the expected hash is computed on the portable path
  // before use_path forces the path under test.
  blake3_force_path(Blake3Path::kPortable);
  Blake3 reference;
  reference.update(input);
  const std::string expected = to_hex(reference.finalize());
  if (!use_path(state)) return;
  Hash32 out{};
  for (auto _ : state) {
    Blake3 hasher;
    hasher.update(input);
    out = hasher.finalize();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  check(state, out, expected);
}

void BM_ListRoot2000(benchmark::State& state) {
  std::vector<Hash32> ids(2000);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // There are only 64 distinct inputs (i mod 64), so bytes 0 and 1 are overwritten with i's low
    // 16 bits, making all 2,000 ids distinct.
    ids[i] = blake3_derive_short(context_key(Tag::kTxId), pattern_input(i % 64));
    ids[i][0] = static_cast<std::uint8_t>(i);
    ids[i][1] = static_cast<std::uint8_t>(i >> 8);
  }
  Hash32 out{};
  for (auto _ : state) {
    out = list_root(ids);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ids.size()));
  check(state, out, kListRootExpected);
}

// What a block's transactions need hashed: per transaction its body twice
// (two tags) and its witness, here 16 transactions with witnesses of one
// signature or of a signature and a revealed key. Arg 0: one hash() after
// another; arg 1: hash_many.
void BM_TransactionHashes16(benchmark::State& state) {
  // Bodies of 150 bytes start at offset i, and witnesses start at 7i, alternating 3,320 and 5,290
  // bytes. The farthest end, 105 + 5,290, stays inside 8,192. Per iteration that is 16 × 300 + 8 ×
  // 3,320 + 8 × 5,290 = 73,680 bytes.
  const Bytes pool = pattern_input(8192);
  std::vector<TaggedBytes> inputs;
  for (std::size_t i = 0; i < 16; ++i) {
    const ByteSpan body(pool.data() + i, 150);
    inputs.push_back({Tag::kTxId, body});
    inputs.push_back({Tag::kTxSighash, body});
    inputs.push_back({Tag::kTxWitness, ByteSpan(pool.data() + 7 * i, i % 2 == 0 ? 3'320 : 5'290)});
  }
  std::size_t bytes = 0;
  for (const TaggedBytes& in : inputs) bytes += in.bytes.size();
  std::vector<Hash32> out(inputs.size()), single(inputs.size());
  // The reference comes from separate hash() calls made before timing, so both arguments are
  // checked against the same answers.
  for (std::size_t i = 0; i < inputs.size(); ++i) single[i] = hash(inputs[i].tag, inputs[i].bytes);
  const bool many = state.range(0) == 1;
  for (auto _ : state) {
    if (many) {
      hash_many(inputs, out.data());
    } else {
      for (std::size_t i = 0; i < inputs.size(); ++i) out[i] = hash(inputs[i].tag, inputs[i].bytes);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  if (out != single) state.SkipWithError("hash_many disagrees with hash");
}

void paths(benchmark::internal::Benchmark* b) {
  b->ArgName("path");
  // Registers one run per path value from 0 through kAvx512; use_path skips the paths the machine
  // lacks.
  for (int path = 0; path <= static_cast<int>(Blake3Path::kAvx512); ++path) b->Arg(path);
}

BENCHMARK(BM_DeriveShort64)->Apply(paths);
BENCHMARK(BM_DeriveShortMany64)->Apply(paths);
BENCHMARK(BM_Hash4MiB)->Apply(paths)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Hash128KiB)->Apply(paths)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TransactionHashes16)->ArgName("many")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
// Without a path argument, this runs on the default path.
BENCHMARK(BM_ListRoot2000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace l1::codec
