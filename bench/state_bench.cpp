// The state tree at a million keys with 80-byte values: building it, block-
// sized batches of updates to existing keys followed by the root, single-key
// updates with the root after each, reads, proofs and proof checks.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "../tests/state/smt_reference.h"
#include "state/state_tree.h"

namespace l1::state {
namespace {

constexpr std::size_t kKeys = 1'000'000;
constexpr std::size_t kValueSize = 80;

// Each call advances the caller's state, so the same starting seed always yields the same sequence
// of numbers.
std::uint64_t splitmix(std::uint64_t& s) {
  std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The ten 8-byte words depend only on n and are copied in host byte order. This lets check()
// rebuild an expected value from the recorded number alone.
Bytes value_for(std::uint64_t n) {
  Bytes v(kValueSize);
  for (std::size_t i = 0; i < kValueSize; i += 8) {
    std::uint64_t w = n * 0x100000001b3ULL + i;
    std::memcpy(v.data() + i, &w, 8);
  }
  return v;
}

// Takes the second field of /proc/self/statm, the resident page count, and multiplies it by 4096
// bytes per page. It returns 0 if the file cannot be opened or parsed.
std::size_t resident_bytes() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return static_cast<std::size_t>(resident) * 4096;
}

// CPU time of the calling thread only, so build_cpu_seconds excludes every other thread.
double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Bytes in use from the malloc arenas plus bytes in mmap'd blocks.
std::size_t heap_bytes() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

struct World {
  std::vector<Hash32> keys;
  StateTree tree;
  double build_seconds = 0;
  double build_cpu_seconds = 0;
  double rss_per_key = 0;
  double heap_per_key = 0;
  double own_per_key = 0;
  bool root_ok = false;
};

// Built once: a million random keys, inserted in random order, then the root.
World& world() {
  // The lambda runs once, on the first call. The World is never deleted, so it stays valid until
  // exit.
  static World* w = [] {
    auto* world = new World;
    // A fixed seed gives the same million keys on every run.
    std::uint64_t seed = 20240601;
    world->keys.resize(kKeys);
    for (Hash32& k : world->keys) {
      for (std::size_t i = 0; i < 32; i += 8) {
        std::uint64_t x = splitmix(seed);
        std::memcpy(k.data() + i, &x, 8);
      }
    }
    // Trimming before the baselines keeps earlier freed memory from being counted. The key vector
    // is already allocated, so the deltas cover only the tree.
    malloc_trim(0);
    std::size_t rss0 = resident_bytes();
    std::size_t heap0 = heap_bytes();
    auto start = std::chrono::steady_clock::now();
    double cpu_start = thread_seconds();
    for (std::size_t i = 0; i < kKeys; ++i) world->tree.set(world->keys[i], ByteSpan(value_for(i)));
    Hash32 root = world->tree.root();
    world->build_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    world->build_cpu_seconds = thread_seconds() - cpu_start;
    // Overhead beyond the value itself. For example, 200,000,000 bytes of growth over 1,000,000
    // keys gives 200 − 80 = 120 bytes per key.
    auto per_key = [](std::size_t bytes) {
      return static_cast<double>(bytes) / kKeys - static_cast<double>(kValueSize);
    };
    world->rss_per_key = per_key(resident_bytes() - rss0);
    world->heap_per_key = per_key(heap_bytes() - heap0);
    world->own_per_key = per_key(world->tree.memory_bytes());
    // Checked against the definition once, outside every timing.
    reference::Map model;
    for (std::size_t i = 0; i < kKeys; ++i) model.emplace(world->keys[i], value_for(i));
    world->root_ok = reference::root(model) == root;
    return world;
  }();
  return *w;
}

void BM_Build(benchmark::State& st) {
  World& w = world();
  // One untimed-in-effect iteration: the figures worth reading are the counters measured earlier
  // while world() was built.
  for (auto _ : st) benchmark::DoNotOptimize(w.tree.size());
  if (!w.root_ok) st.SkipWithError("root differs from the reference root");
  st.counters["keys_per_s"] = kKeys / w.build_seconds;
  st.counters["keys_per_cpu_s"] = kKeys / w.build_cpu_seconds;
  st.counters["rss_B_per_key"] = w.rss_per_key;
  st.counters["heap_B_per_key"] = w.heap_per_key;
  st.counters["own_B_per_key"] = w.own_per_key;
}
BENCHMARK(BM_Build)->Iterations(1)->Unit(benchmark::kMillisecond);

// Writes a batch of new values to random existing keys; returns the keys and
// value numbers written, for checking.
struct Updater {
  explicit Updater(std::uint64_t s) : seed(s) {}
  std::uint64_t seed;
  // Update numbers start above kKeys, so an updated value never equals the value_for(i) a key
  // received at build time.
  std::uint64_t counter = kKeys;
  std::vector<std::pair<std::size_t, std::uint64_t>> last;

  void batch(World& w, std::size_t n) {
    last.clear();
    for (std::size_t i = 0; i < n; ++i) {
      // Keys are drawn with replacement, so a batch may write the same key more than once.
      std::size_t k = splitmix(seed) % kKeys;
      ++counter;
      Bytes v = value_for(counter);
      w.tree.set(w.keys[k], ByteSpan(v));
      last.emplace_back(k, counter);
    }
  }

  // The last batch's keys must hold their last written values and prove
  // them against the root.
  bool check(World& w) const {
    Hash32 root = w.tree.root();
    std::map<std::size_t, std::uint64_t> final_value;
    // A later write to the same key overwrites the earlier one. For example, writes numbered 5 and
    // then 9 to key k leave 9 as the expected value.
    for (auto [k, n] : last) final_value[k] = n;
    for (auto [k, n] : final_value) {
      Bytes want = value_for(n);
      std::optional<ByteSpan> got = w.tree.get(w.keys[k]);
      if (!got || !std::equal(got->begin(), got->end(), want.begin(), want.end())) return false;
      if (!verify_proof(root, w.keys[k], ByteSpan(want), w.tree.prove(w.keys[k]))) return false;
    }
    return true;
  }
};

// A batch of updates closed by root(), as a block's writes are. Batch 1 takes
// the root after every single write.
void BM_UpdateThenRoot(benchmark::State& st) {
  World& w = world();
  auto batch = static_cast<std::size_t>(st.range(0));
  // The seed depends on the batch size, so the four arguments write different key sequences.
  Updater u(7 + batch);
  for (auto _ : st) {
    u.batch(w, batch);
    // The tree is shared, so each benchmark starts from whatever the earlier ones left. check()
    // only looks at its own last batch.
    benchmark::DoNotOptimize(w.tree.root());
  }
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * batch));
  if (!u.check(w)) st.SkipWithError("updated keys do not prove against the root");
}
BENCHMARK(BM_UpdateThenRoot)->Arg(1)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The writes alone: a batch of 1000 set() calls, the root taken untimed.
void BM_Update(benchmark::State& st) {
  World& w = world();
  Updater u(21);
  for (auto _ : st) {
    u.batch(w, 1000);
    st.PauseTiming();
    benchmark::DoNotOptimize(w.tree.root());
    st.ResumeTiming();
  }
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * 1000));
  if (!u.check(w)) st.SkipWithError("updated keys do not prove against the root");
}
BENCHMARK(BM_Update)->Unit(benchmark::kMicrosecond);

// root() alone after 1000 untimed writes.
void BM_RootAfter1000Updates(benchmark::State& st) {
  World& w = world();
  Updater u(33);
  for (auto _ : st) {
    st.PauseTiming();
    u.batch(w, 1000);
    st.ResumeTiming();
    benchmark::DoNotOptimize(w.tree.root());
  }
  if (!u.check(w)) st.SkipWithError("updated keys do not prove against the root");
}
BENCHMARK(BM_RootAfter1000Updates)->Unit(benchmark::kMicrosecond);

void BM_Get(benchmark::State& st) {
  World& w = world();
  std::uint64_t seed = 11;
  std::size_t total = 0;
  for (auto _ : st) {
    std::optional<ByteSpan> v = w.tree.get(w.keys[splitmix(seed) % kKeys]);
    // Every key exists and holds 80 bytes, so the total must equal iterations × 80.
    total += v ? v->size() : 0;
  }
  if (total != st.iterations() * kValueSize) st.SkipWithError("missing key");
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_Get);

void BM_Prove(benchmark::State& st) {
  World& w = world();
  std::uint64_t seed = 13;
  Hash32 root = w.tree.root();
  std::size_t siblings = 0;
  Proof proof;
  std::size_t k = 0;
  for (auto _ : st) {
    k = splitmix(seed) % kKeys;
    proof = w.tree.prove(w.keys[k]);
    siblings += proof.siblings.size();
  }
  // Only the proof from the last iteration is checked, against the root taken before the loop.
  if (!verify_proof(root, w.keys[k], *w.tree.get(w.keys[k]), proof)) st.SkipWithError("bad proof");
  // kAvgIterations turns the running sibling total into the average proof length.
  st.counters["siblings"] = benchmark::Counter(static_cast<double>(siblings), benchmark::Counter::kAvgIterations);
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_Prove);

void BM_VerifyProof(benchmark::State& st) {
  World& w = world();
  Hash32 root = w.tree.root();
  const Hash32& key = w.keys[12345];
  // The value is copied into its own buffer before timing starts, so the loop checks the proof
  // against a fixed span.
  Bytes value(w.tree.get(key)->begin(), w.tree.get(key)->end());
  Proof proof = w.tree.prove(key);
  bool ok = true;
  for (auto _ : st) ok &= verify_proof(root, key, ByteSpan(value), proof);
  if (!ok) st.SkipWithError("bad proof");
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_VerifyProof);

}  // namespace
}  // namespace l1::state
