// Block log appends with their data flush, the cost every committed block
// pays inside the node lock: median and 99th percentile per block for a
// typical (100 KB) and a full (4 MB) block. The log lives in a fresh folder
// under the working folder (run from the build folder: /tmp may be memory),
// removed afterwards.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "node/block_log.h"

namespace {

using namespace l1;

class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = (std::filesystem::current_path() / "l1-node-log-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

double percentile_ms(std::vector<double> seconds, double p) {
  if (seconds.empty()) return 0;
  std::sort(seconds.begin(), seconds.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(seconds.size() - 1) + 0.5);
  return seconds[at] * 1000;
}

void BM_BlockAppend(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  BenchFolder folder;
  auto opened = node::BlockLog::open(folder.path() / "blocks.bin", folder.path());
  if (!opened) {
    state.SkipWithError(opened.error().c_str());
    return;
  }
  node::BlockLog log = std::move(opened).value();
  if (!log.replay([](ByteSpan) -> Result<void, std::string> { return {}; })) {
    state.SkipWithError("replay of an empty log failed");
    return;
  }
  Bytes payload(size);
  for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));

  std::vector<double> seconds;
  for (auto _ : state) {
    payload[0] = static_cast<std::uint8_t>(seconds.size());
    const auto start = std::chrono::steady_clock::now();
    log.append(payload);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  // A fast wrong answer must not pass: every block is there, the last reads back.
  auto last = log.read(log.height());
  if (log.height() != seconds.size() || !last || *last != payload || log.end() != seconds.size() * (4 + size)) {
    state.SkipWithError("the log does not hold what was appended");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["median_ms"] = percentile_ms(seconds, 0.5);
  state.counters["p99_ms"] = percentile_ms(seconds, 0.99);
}
BENCHMARK(BM_BlockAppend)->Arg(100'000)->Iterations(400)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlockAppend)->Arg(4'000'000)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
