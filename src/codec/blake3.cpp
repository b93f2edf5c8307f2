// BLAKE3 hasher: chunk state, the stack of subtree chaining values, root
// output, and the choice of compression path.
#include "codec/blake3.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#include "codec/blake3_kernels.h"

namespace l1::codec {
namespace {

using namespace blake3_detail;

constexpr Kernels kPortableKernels = {compress_in_place_portable, compress_xof_portable,
                                      hash_many_portable, short_many_portable, {}, nullptr};
#if defined(__x86_64__)
constexpr LaneKernel kLanes4 = {compress_lanes_sse41, 4};
constexpr LaneKernel kLanes8 = {compress_lanes_avx2, 8};
constexpr LaneKernel kLanes16 = {compress_lanes_avx512, 16};
constexpr Kernels kSse41Kernels = {compress_in_place_sse41, compress_xof_sse41, hash_many_sse41,
                                   short_many_sse41, {kLanes4}, nullptr};
constexpr Kernels kAvx2Kernels = {compress_in_place_sse41, compress_xof_sse41, hash_many_avx2,
                                  short_many_avx2, {kLanes8, kLanes4}, nullptr};
constexpr Kernels kAvx512Kernels = {compress_in_place_avx512, compress_xof_avx512, hash_many_avx512,
                                    short_many_avx512, {kLanes16, kLanes8, kLanes4},
                                    hash_subtrees_avx512};
#endif

const Kernels& kernels_for(Blake3Path path) {
  switch (path) {
    case Blake3Path::kPortable: return kPortableKernels;
#if defined(__x86_64__)
    case Blake3Path::kSse41: return kSse41Kernels;
    case Blake3Path::kAvx2: return kAvx2Kernels;
    case Blake3Path::kAvx512: return kAvx512Kernels;
#else
    case Blake3Path::kSse41:
    case Blake3Path::kAvx2:
    case Blake3Path::kAvx512: break;
#endif
  }
  return kPortableKernels;
}

Blake3Path best_path() {
  for (Blake3Path path : {Blake3Path::kAvx512, Blake3Path::kAvx2, Blake3Path::kSse41}) {
    if (blake3_path_supported(path)) return path;
  }
  return Blake3Path::kPortable;
}

// Chosen on first use; relaxed is enough because every table is constant and
// any of them gives the same results.
std::atomic<Blake3Path> g_path{Blake3Path::kPortable};
std::atomic<const Kernels*> g_kernels{nullptr};

const Kernels& kernels() {
  const Kernels* k = g_kernels.load(std::memory_order_relaxed);
  if (k == nullptr) {
    blake3_reset_path();
    k = g_kernels.load(std::memory_order_relaxed);
  }
  return *k;
}

// Largest subtree hashed in one go; bounds stack use (the wallet's WebAssembly
// stack is small) while leaving enough chunks to fill every vector lane.
constexpr std::size_t kMaxSubtreeChunks = 128;

void load_key(std::uint32_t words[8], const Blake3Key& key) { load_words(words, key.data(), 8); }

// A compression not yet run: chaining value of a non-root node, or any
// number of root output bytes.
struct Output {
  std::uint32_t input_cv[8];
  std::uint8_t block[64];
  std::uint8_t block_len;
  std::uint64_t counter;
  std::uint8_t flags;

  void chaining_value(std::uint32_t cv[8]) const {
    std::memcpy(cv, input_cv, sizeof(input_cv));
    kernels().compress_in_place(cv, block, block_len, counter, flags);
  }

  void root_bytes(std::uint64_t seek, std::span<std::uint8_t> out) const {
    const Kernels& k = kernels();
    std::uint64_t block_counter = seek / 64;
    std::size_t offset = static_cast<std::size_t>(seek % 64);
    std::uint8_t buf[64];
    while (!out.empty()) {
      k.compress_xof(input_cv, block, block_len, block_counter, flags | kRoot, buf);
      std::size_t n = std::min(out.size(), 64 - offset);
      std::memcpy(out.data(), buf + offset, n);
      out = out.subspan(n);
      offset = 0;
      ++block_counter;
    }
  }
};

Output parent_output(const std::uint32_t left[8], const std::uint32_t right[8],
                     const std::uint32_t key[8], std::uint8_t flags) {
  Output o;
  std::memcpy(o.input_cv, key, sizeof(o.input_cv));
  store_words(o.block, left, 8);
  store_words(o.block + 32, right, 8);
  o.block_len = 64;
  o.counter = 0;
  o.flags = flags | kParent;
  return o;
}

}  // namespace

bool blake3_path_supported(Blake3Path path) {
  switch (path) {
    case Blake3Path::kPortable: return true;
#if defined(__x86_64__)
    case Blake3Path::kSse41: return __builtin_cpu_supports("sse4.1");
    case Blake3Path::kAvx2: return __builtin_cpu_supports("avx2");
    case Blake3Path::kAvx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
#else
    case Blake3Path::kSse41:
    case Blake3Path::kAvx2:
    case Blake3Path::kAvx512: return false;
#endif
  }
  return false;
}

bool blake3_force_path(Blake3Path path) {
  if (!blake3_path_supported(path)) return false;
  g_path.store(path, std::memory_order_relaxed);
  g_kernels.store(&kernels_for(path), std::memory_order_relaxed);
  return true;
}

Blake3Path blake3_active_path() {
  kernels();
  return g_path.load(std::memory_order_relaxed);
}

void blake3_reset_path() { blake3_force_path(best_path()); }

Blake3::Blake3(const std::uint32_t key[8], std::uint8_t flags) : flags_(flags) {
  std::memcpy(key_, key, sizeof(key_));
  std::memcpy(chunk_cv_, key, sizeof(chunk_cv_));
}

Blake3::Blake3() : Blake3(kIv, 0) {}

Blake3 Blake3::keyed(const Blake3Key& key) {
  std::uint32_t words[8];
  load_key(words, key);
  return Blake3(words, kKeyedHash);
}

Blake3 Blake3::derive_key(std::string_view context) {
  return derive_key_material(derive_context_key(context));
}

Blake3 Blake3::derive_key_material(const Blake3Key& context_key) {
  std::uint32_t words[8];
  load_key(words, context_key);
  return Blake3(words, kDeriveKeyMaterial);
}

// Feeds bytes that fit in the current chunk. The last block stays buffered
// until more bytes arrive, since it may need the chunk-end or root flag.
void Blake3::chunk_update(ByteSpan input) {
  const Kernels& k = kernels();
  while (!input.empty()) {
    if (block_len_ == kBlake3BlockLen) {
      std::uint8_t flags = flags_ | (blocks_compressed_ == 0 ? kChunkStart : 0);
      k.compress_in_place(chunk_cv_, block_, 64, chunk_counter_, flags);
      ++blocks_compressed_;
      block_len_ = 0;
    }
    if (block_len_ == 0) {
      // Whole blocks straight from the input, keeping the last one back.
      while (input.size() > kBlake3BlockLen) {
        std::uint8_t flags = flags_ | (blocks_compressed_ == 0 ? kChunkStart : 0);
        k.compress_in_place(chunk_cv_, input.data(), 64, chunk_counter_, flags);
        ++blocks_compressed_;
        input = input.subspan(kBlake3BlockLen);
      }
    }
    std::size_t n = std::min(input.size(), kBlake3BlockLen - block_len_);
    std::memcpy(block_ + block_len_, input.data(), n);
    block_len_ = static_cast<std::uint8_t>(block_len_ + n);
    input = input.subspan(n);
  }
}

namespace {

Output chunk_output(const std::uint32_t cv[8], const std::uint8_t block[64], std::uint8_t block_len,
                    std::uint8_t blocks_compressed, std::uint64_t counter, std::uint8_t flags) {
  Output o;
  std::memcpy(o.input_cv, cv, sizeof(o.input_cv));
  std::memcpy(o.block, block, block_len);
  std::memset(o.block + block_len, 0, 64 - block_len);
  o.block_len = block_len;
  o.counter = counter;
  o.flags = flags | kChunkEnd | (blocks_compressed == 0 ? kChunkStart : 0);
  return o;
}

}  // namespace

// Pushes the chaining value of `chunks` chunks starting at chunk_counter_
// and merges completed pairs, so that the stack holds one entry per set bit
// of the chunk count. Callers push only while more input follows, so no
// merged node can be the root.
void Blake3::push_cv(const std::uint32_t cv[8], std::uint64_t chunks) {
  std::memcpy(cv_stack_[cv_stack_len_], cv, 8 * sizeof(std::uint32_t));
  ++cv_stack_len_;
  chunk_counter_ += chunks;
  const auto target = static_cast<std::size_t>(std::popcount(chunk_counter_));
  while (cv_stack_len_ > target) {
    parent_output(cv_stack_[cv_stack_len_ - 2], cv_stack_[cv_stack_len_ - 1], key_, flags_)
        .chaining_value(cv_stack_[cv_stack_len_ - 2]);
    --cv_stack_len_;
  }
}

// The current chunk is full and more input follows, so it is not the root.
void Blake3::finish_chunk() {
  std::uint32_t cv[8];
  chunk_output(chunk_cv_, block_, block_len_, blocks_compressed_, chunk_counter_, flags_)
      .chaining_value(cv);
  push_cv(cv, 1);
  std::memcpy(chunk_cv_, key_, sizeof(chunk_cv_));
  block_len_ = 0;
  blocks_compressed_ = 0;
}

// Hashes `chunks` whole chunks (a power of two dividing chunk_counter_, at
// most kMaxSubtreeChunks) as one complete subtree, level by level across
// vector lanes. More input follows, so the subtree is never the root.
void Blake3::add_subtree(const std::uint8_t* input, std::size_t chunks) {
  const Kernels& k = kernels();
  std::uint8_t cvs[kMaxSubtreeChunks * 32];
  std::uint8_t parents[kMaxSubtreeChunks / 2 * 32];
  const std::uint8_t* ptrs[kMaxSubtreeChunks];
  for (std::size_t i = 0; i < chunks; ++i) ptrs[i] = input + i * kBlake3ChunkLen;
  k.hash_many(ptrs, chunks, kBlake3ChunkLen / kBlake3BlockLen, key_, chunk_counter_, true, flags_,
              kChunkStart, kChunkEnd, cvs);
  for (std::size_t n = chunks; n > 1; n /= 2) {
    for (std::size_t i = 0; i < n / 2; ++i) ptrs[i] = cvs + 64 * i;
    k.hash_many(ptrs, n / 2, 1, key_, 0, false, flags_ | kParent, 0, 0, parents);
    std::memcpy(cvs, parents, n / 2 * 32);
  }
  std::uint32_t cv[8];
  load_words(cv, cvs, 8);
  push_cv(cv, chunks);
}

// Hashes up to `available` whole chunks (at least one), more input
// following, as the subtrees of one batch; returns how many it took.
std::size_t Blake3::add_subtrees(const std::uint8_t* input, std::size_t available) {
  std::size_t chunks = std::min(available, kMaxSubtreeBatch);
  // Each subtree must start at a multiple of its size.
  if (chunk_counter_ != 0) {
    const auto aligned = static_cast<std::size_t>(
        std::min<std::uint64_t>(chunk_counter_ & (~chunk_counter_ + 1), kMaxSubtreeBatch));
    chunks = std::min(chunks, 2 * aligned - 1);
  }
  std::uint32_t roots[std::bit_width(kMaxSubtreeBatch)][8];
  const std::size_t count =
      kernels().hash_subtrees(input, chunks, key_, chunk_counter_, flags_, roots);
  std::size_t rest = chunks;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t size = std::bit_floor(rest);
    push_cv(roots[i], size);
    rest -= size;
  }
  return chunks;
}

void Blake3::update(ByteSpan input) {
  while (!input.empty()) {
    if (chunk_len() == kBlake3ChunkLen) finish_chunk();
    if (chunk_len() == 0 && input.size() > kBlake3ChunkLen && kernels().hash_subtrees != nullptr) {
      // Keep at least one byte back, as below.
      const std::size_t chunks = add_subtrees(input.data(), (input.size() - 1) / kBlake3ChunkLen);
      input = input.subspan(chunks * kBlake3ChunkLen);
      continue;
    }
    if (chunk_len() == 0 && input.size() > kBlake3ChunkLen) {
      // Keep at least one byte back for the current chunk: the last chunk
      // may be the root.
      std::size_t chunks =
          std::min(kMaxSubtreeChunks, std::bit_floor((input.size() - 1) / kBlake3ChunkLen));
      while ((chunk_counter_ & (chunks - 1)) != 0) chunks /= 2;
      add_subtree(input.data(), chunks);
      input = input.subspan(chunks * kBlake3ChunkLen);
      continue;
    }
    std::size_t n = std::min(input.size(), kBlake3ChunkLen - chunk_len());
    chunk_update(input.first(n));
    input = input.subspan(n);
  }
}

void Blake3::finalize_seek(std::uint64_t seek, std::span<std::uint8_t> out) const {
  Output o =
      chunk_output(chunk_cv_, block_, block_len_, blocks_compressed_, chunk_counter_, flags_);
  for (std::size_t i = cv_stack_len_; i > 0; --i) {
    std::uint32_t cv[8];
    o.chaining_value(cv);
    o = parent_output(cv_stack_[i - 1], cv, key_, flags_);
  }
  o.root_bytes(seek, out);
}

void Blake3::finalize(std::span<std::uint8_t> out) const { finalize_seek(0, out); }

Hash32 Blake3::finalize() const {
  Hash32 out;
  if (cv_stack_len_ != 0) {
    finalize_seek(0, out);
    return out;
  }
  // A single chunk: its last block is the root, and the 32 bytes are the
  // chaining value of that one compression.
  std::uint32_t cv[8];
  std::memcpy(cv, chunk_cv_, sizeof(cv));
  const auto flags = static_cast<std::uint8_t>(flags_ | kChunkEnd | kRoot |
                                               (blocks_compressed_ == 0 ? kChunkStart : 0));
  if (block_len_ == kBlake3BlockLen) {
    kernels().compress_in_place(cv, block_, 64, 0, flags);
  } else {
    std::uint8_t block[64] = {};
    std::memcpy(block, block_, block_len_);
    kernels().compress_in_place(cv, block, block_len_, 0, flags);
  }
  store_words(out.data(), cv, 8);
  return out;
}

Blake3Key derive_context_key(std::string_view context) {
  Blake3 hasher(kIv, kDeriveKeyContext);
  hasher.update(as_bytes(context));
  return hasher.finalize();
}

namespace {

[[gnu::noinline]] Hash32 derive_long(const Blake3Key& context_key, ByteSpan input) {
  Blake3 hasher = Blake3::derive_key_material(context_key);
  hasher.update(input);
  return hasher.finalize();
}

}  // namespace

Hash32 blake3_derive_short(const Blake3Key& context_key, ByteSpan input) {
  constexpr std::uint8_t kFlags = kChunkStart | kChunkEnd | kRoot | kDeriveKeyMaterial;
  std::uint32_t cv[8];
  load_key(cv, context_key);
  if (input.size() == kBlake3BlockLen) {
    kernels().compress_in_place(cv, input.data(), 64, 0, kFlags);
  } else if (input.size() < kBlake3BlockLen) {
    std::uint8_t block[64] = {};
    if (!input.empty()) std::memcpy(block, input.data(), input.size());
    kernels().compress_in_place(cv, block, static_cast<std::uint8_t>(input.size()), 0, kFlags);
  } else {
    return derive_long(context_key, input);
  }
  Hash32 out;
  store_words(out.data(), cv, 8);
  return out;
}

void blake3_derive_short_many(const Blake3Key& context_key, const std::uint8_t* const* inputs,
                              std::size_t len, Hash32* out, std::size_t count) {
  if (len > kBlake3BlockLen) {
    for (std::size_t i = 0; i < count; ++i) {
      out[i] = blake3_derive_short(context_key, ByteSpan(inputs[i], len));
    }
    return;
  }
  static_assert(sizeof(Hash32) == 32, "hashes must be contiguous");
  if (count == 0) return;
  std::uint32_t key[8];
  load_key(key, context_key);
  kernels().short_many(key, inputs, len, kChunkStart | kChunkEnd | kRoot | kDeriveKeyMaterial,
                       out[0].data(), count);
}

namespace {

// One compression chain: a chunk (up to 16 blocks) or a parent node (one
// block), from `key` to the 32 bytes at `out`.
struct LaneJob {
  const std::uint8_t* key;  // 32 bytes
  const std::uint8_t* data;
  std::size_t len;
  std::uint64_t counter;
  std::uint8_t flags;        // every block
  std::uint8_t flags_start;  // first block
  std::uint8_t flags_end;    // last block
  std::uint8_t* out;
};

void run_jobs_one_by_one(const Kernels& k, std::span<const LaneJob> jobs) {
  for (const LaneJob& j : jobs) {
    std::uint32_t cv[8];
    load_words(cv, j.key, 8);
    const std::uint8_t* p = j.data;
    std::size_t remaining = j.len;
    std::uint8_t flags = j.flags | j.flags_start;
    while (remaining > kBlake3BlockLen) {
      k.compress_in_place(cv, p, 64, j.counter, flags);
      p += kBlake3BlockLen;
      remaining -= kBlake3BlockLen;
      flags = j.flags;
    }
    std::uint8_t block[64] = {};
    if (remaining > 0) std::memcpy(block, p, remaining);
    k.compress_in_place(cv, block, static_cast<std::uint8_t>(remaining), j.counter, flags | j.flags_end);
    store_words(j.out, cv, 8);
  }
}

// Runs the jobs side by side, a lane taking the next job as soon as its own
// ends. Once no job is waiting, the lanes still busy move down to a
// narrower kernel whenever they fit one.
class LaneRunner {
 public:
  LaneRunner(const Kernels& k, std::span<const LaneJob> jobs) : k_(k), jobs_(jobs) {}

  void run() {
    std::size_t kernel = 0;
    while (kernel + 1 < std::size(k_.lane_kernels) && k_.lane_kernels[kernel + 1].fn != nullptr &&
           k_.lane_kernels[kernel].lanes > jobs_.size()) {
      ++kernel;
    }
    std::size_t width = k_.lane_kernels[kernel].lanes;
    for (std::size_t l = 0; l < width; ++l) start(l);
    while (active_ > 0) {
      for (std::size_t l = 0; l < width; ++l) {
        if (lane_[l].job != nullptr) prepare(l);
      }
      k_.lane_kernels[kernel].fn(batch_);
      for (std::size_t l = 0; l < width; ++l) {
        if (lane_[l].job != nullptr) advance(l);
      }
      run_middle_blocks(k_.lane_kernels[kernel].fn, width);
      if (next_ == jobs_.size()) {
        while (kernel + 1 < std::size(k_.lane_kernels) && k_.lane_kernels[kernel + 1].fn != nullptr &&
               active_ <= k_.lane_kernels[kernel + 1].lanes) {
          ++kernel;
        }
        if (k_.lane_kernels[kernel].lanes < width) {
          compact(width);
          width = k_.lane_kernels[kernel].lanes;
        }
      }
    }
  }

 private:
  struct Lane {
    const LaneJob* job = nullptr;
    const std::uint8_t* pos = nullptr;
    std::size_t remaining = 0;
    bool first = false;
  };

  static constexpr std::uint8_t kZeros[64] = {};

  // Steps in which no busy lane starts or ends its job need only the block
  // pointers moved. Lanes that started together on whole chunks stay in
  // step, so their fourteen middle blocks run here.
  void run_middle_blocks(CompressLanesFn fn, std::size_t width) {
    std::size_t steps = std::numeric_limits<std::size_t>::max();
    for (std::size_t l = 0; l < width; ++l) {
      const Lane& lane = lane_[l];
      if (lane.job == nullptr) continue;
      steps = lane.first ? 0 : std::min(steps, (lane.remaining - 1) / kBlake3BlockLen);
    }
    if (steps == 0 || active_ == 0) return;
    for (std::size_t l = 0; l < width; ++l) {
      if (lane_[l].job == nullptr) continue;
      batch_.block[l] = lane_[l].pos;
      batch_.block_len[l] = 64;
      batch_.flags[l] = lane_[l].job->flags;
    }
    for (std::size_t s = 0; s < steps; ++s) {
      fn(batch_);
      for (std::size_t l = 0; l < width; ++l) batch_.block[l] += lane_[l].job != nullptr ? kBlake3BlockLen : 0;
    }
    for (std::size_t l = 0; l < width; ++l) {
      if (lane_[l].job == nullptr) continue;
      lane_[l].pos += steps * kBlake3BlockLen;
      lane_[l].remaining -= steps * kBlake3BlockLen;
    }
  }

  void start(std::size_t l) {
    Lane& lane = lane_[l];
    if (next_ == jobs_.size()) {
      lane.job = nullptr;
      batch_.block[l] = kZeros;
      return;
    }
    const LaneJob& j = jobs_[next_++];
    lane = Lane{&j, j.data, j.len, true};
    ++active_;
    std::uint32_t words[8];
    load_words(words, j.key, 8);
    for (std::size_t w = 0; w < 8; ++w) batch_.cv[w][l] = words[w];
    batch_.counter_lo[l] = static_cast<std::uint32_t>(j.counter);
    batch_.counter_hi[l] = static_cast<std::uint32_t>(j.counter >> 32);
  }

  void prepare(std::size_t l) {
    const Lane& lane = lane_[l];
    const LaneJob& j = *lane.job;
    const bool last = lane.remaining <= kBlake3BlockLen;
    if (!last) {
      batch_.block[l] = lane.pos;
      batch_.block_len[l] = 64;
    } else {
      const std::size_t n = lane.remaining;
      if (n > 0) std::memcpy(pad_[l], lane.pos, n);
      std::memset(pad_[l] + n, 0, kBlake3BlockLen - n);
      batch_.block[l] = pad_[l];
      batch_.block_len[l] = static_cast<std::uint32_t>(n);
    }
    batch_.flags[l] = j.flags | (lane.first ? j.flags_start : 0) | (last ? j.flags_end : 0);
  }

  void advance(std::size_t l) {
    Lane& lane = lane_[l];
    if (lane.remaining > kBlake3BlockLen) {
      lane.pos += kBlake3BlockLen;
      lane.remaining -= kBlake3BlockLen;
      lane.first = false;
      return;
    }
    std::uint32_t words[8];
    for (std::size_t w = 0; w < 8; ++w) words[w] = batch_.cv[w][l];
    store_words(lane.job->out, words, 8);
    --active_;
    start(l);
  }

  // Moves the busy lanes below `width` down to the lowest positions.
  void compact(std::size_t width) {
    std::size_t to = 0;
    for (std::size_t from = 0; from < width; ++from) {
      if (lane_[from].job == nullptr) continue;
      if (from != to) {
        lane_[to] = lane_[from];
        for (std::size_t w = 0; w < 8; ++w) batch_.cv[w][to] = batch_.cv[w][from];
        batch_.counter_lo[to] = batch_.counter_lo[from];
        batch_.counter_hi[to] = batch_.counter_hi[from];
        lane_[from].job = nullptr;
      }
      ++to;
    }
    for (std::size_t l = to; l < width; ++l) batch_.block[l] = kZeros;
  }

  const Kernels& k_;
  std::span<const LaneJob> jobs_;
  std::size_t next_ = 0;
  std::size_t active_ = 0;
  LaneBatch batch_{};
  Lane lane_[kMaxLanes];
  alignas(64) std::uint8_t pad_[kMaxLanes][64];
};

// Below this many jobs the lanes would mostly compress padding.
constexpr std::size_t kMinLaneJobs = 3;

void run_jobs(std::span<const LaneJob> jobs) {
  const Kernels& k = kernels();
  if (jobs.size() < kMinLaneJobs || k.lane_kernels[0].fn == nullptr) {
    run_jobs_one_by_one(k, jobs);
  } else {
    LaneRunner(k, jobs).run();
  }
}

}  // namespace

void blake3_derive_many(std::span<const Blake3DeriveInput> inputs, Hash32* out) {
  constexpr std::uint8_t kMode = kDeriveKeyMaterial;
  // An input of more than one chunk is a tree: its chunks first, then one
  // level of parents at a time across all trees, pairing neighbours and
  // carrying an odd last node up (the shape of the BLAKE3 tree).
  struct Tree {
    const std::uint8_t* key;
    std::uint8_t* out;
    std::size_t first;  // index of its first chaining value
    std::size_t count;  // nodes on the current level
  };
  std::vector<LaneJob> jobs;
  std::vector<Tree> trees;
  std::size_t chunk_cvs = 0;
  for (const Blake3DeriveInput& in : inputs) {
    const std::size_t len = in.bytes.size();
    if (len > kBlake3ChunkLen) chunk_cvs += (len + kBlake3ChunkLen - 1) / kBlake3ChunkLen;
  }
  std::vector<std::uint8_t> level(32 * chunk_cvs), next(32 * chunk_cvs);
  jobs.reserve(inputs.size() + chunk_cvs);
  std::size_t offset = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::uint8_t* key = inputs[i].context_key->data();
    const ByteSpan bytes = inputs[i].bytes;
    if (bytes.size() <= kBlake3ChunkLen) {
      jobs.push_back({key, bytes.data(), bytes.size(), 0, kMode, kChunkStart, kChunkEnd | kRoot, out[i].data()});
      continue;
    }
    const std::size_t chunks = (bytes.size() + kBlake3ChunkLen - 1) / kBlake3ChunkLen;
    trees.push_back({key, out[i].data(), offset, chunks});
    for (std::size_t c = 0; c < chunks; ++c) {
      const std::size_t at = c * kBlake3ChunkLen;
      jobs.push_back({key, bytes.data() + at, std::min(kBlake3ChunkLen, bytes.size() - at), c, kMode, kChunkStart,
                      kChunkEnd, level.data() + 32 * (offset + c)});
    }
    offset += chunks;
  }
  // Whole chunks first: they start and end together, lanes in step.
  std::stable_partition(jobs.begin(), jobs.end(), [](const LaneJob& j) {
    return j.len == kBlake3ChunkLen && (j.flags_end & kRoot) == 0;
  });
  run_jobs(jobs);

  while (!trees.empty()) {
    jobs.clear();
    for (Tree& t : trees) {
      const std::size_t pairs = t.count / 2;
      const bool root = t.count == 2;
      for (std::size_t p = 0; p < pairs; ++p) {
        jobs.push_back({t.key, level.data() + 32 * (t.first + 2 * p), 64, 0, kMode | kParent, 0,
                        root ? std::uint8_t{kRoot} : std::uint8_t{0},
                        root ? t.out : next.data() + 32 * (t.first + p)});
      }
      if (t.count % 2 == 1) {
        std::memcpy(next.data() + 32 * (t.first + pairs), level.data() + 32 * (t.first + 2 * pairs), 32);
      }
      t.count = pairs + t.count % 2;
    }
    run_jobs(jobs);
    std::erase_if(trees, [](const Tree& t) { return t.count == 1; });
    std::swap(level, next);
  }
}

}  // namespace l1::codec
