// Replays arbitrary bytes as blocks.bin, each record decoded as a block
// followed by its commit. A replay either fails on a length field over the
// limit (found before any record is replayed) or on a record that does not
// decode, leaving the file as it was, or
// succeeds with the file cut to the end of its last complete record, the cut
// part a record that runs past the end; every indexed record reads back as
// the payload that was replayed and re-encodes to exactly those bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "temp_folder.h"
#include "codec/encoding.h"
#include "ledger/records/block.h"
#include "node/block_log.h"

namespace {

using l1::fuzzing::TempFolder;

l1::Bytes read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return l1::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TempFolder folder("l1-block-log-fuzz");
  const std::filesystem::path file = folder.path() / "blocks.bin";
  const l1::Bytes input(data, data + size);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
  }
  auto opened = l1::node::BlockLog::open(file, folder.path());
  if (!opened) std::abort();
  l1::node::BlockLog log = std::move(opened).value();

  std::vector<l1::Bytes> payloads;
  auto replayed = log.replay([&](l1::ByteSpan payload) -> l1::Result<void, std::string> {
    auto decided = l1::codec::decode<l1::ledger::DecidedBlock>(payload);
    if (!decided) return l1::Err{"block log is corrupt at height " + std::to_string(payloads.size() + 1)};
    const l1::Bytes again = l1::codec::encode(*decided, "encode decided block");
    if (again != l1::Bytes(payload.begin(), payload.end())) std::abort();
    payloads.emplace_back(payload.begin(), payload.end());
    return {};
  });

  const l1::Bytes after = read_file(file);
  if (!replayed) {
    // Every length field is read before any record is replayed, so one over
    // the limit is reported whatever comes before it.
    const std::string corrupt = "block log is corrupt at height " + std::to_string(payloads.size() + 1);
    const bool length_over_limit = replayed.error().starts_with("block log is corrupt at height ") &&
                                   replayed.error().find(": the length field at byte ") != std::string::npos;
    if (replayed.error() != corrupt && !length_over_limit) std::abort();
    if (after != input) std::abort();
    return 0;
  }
  if (log.end() > size || after.size() != log.end()) std::abort();
  if (!std::equal(after.begin(), after.end(), input.begin())) std::abort();
  if (log.height() != payloads.size()) std::abort();
  std::uint64_t at = 0;
  for (std::size_t k = 0; k < payloads.size(); ++k) {
    const l1::node::BlockLocation& where = log.index()[k];
    if (where.offset != at + 4 || where.length != payloads[k].size()) std::abort();
    at = where.offset + where.length;
    auto stored = log.read(k + 1);
    if (!stored || *stored != payloads[k]) std::abort();
  }
  if (at != log.end()) std::abort();
  // What was cut could not have been a whole record.
  const std::size_t left = size - at;
  if (left >= 4) {
    const std::uint32_t length = static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
                                 static_cast<std::uint32_t>(data[at + 2]) << 16 |
                                 static_cast<std::uint32_t>(data[at + 3]) << 24;
    if (length > l1::node::kMaxBlockRecord || 4 + std::uint64_t{length} <= left) std::abort();
  }
  return 0;
}
