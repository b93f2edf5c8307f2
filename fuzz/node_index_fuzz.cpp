// Loads arbitrary records, correctly framed and checked, as the chain index
// file: the input is a list of payloads, each a 2-byte little-endian length
// and that many bytes. Loading either refuses a record as corrupt or
// succeeds, and then every lookup over what the index holds stays in range
// and one more block still installs on top.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "codec/hash.h"
#include "node/chain_index.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A folder of its own for each input, removed when the input is done.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "l1-index-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void touch_everything(const l1::node::ChainIndex& index) {
  for (std::uint64_t h = index.base().height + 1; h <= index.height(); ++h) {
    const l1::node::BlockSummary& block = index.block(h);
    for (l1::node::AddressRef member : index.signer_set(block.signer_set)) (void)index.address(member);
    check(index.height_of(block.hash).has_value());
  }
  for (std::uint64_t p = index.base().txs; p < index.tx_count(); ++p) {
    const auto position = static_cast<std::uint32_t>(p);
    const l1::node::TxSummary& tx = index.tx(position);
    (void)index.receipt_at(position);
    check(index.index_in_block(position) < index.block(tx.height).tx_count);
    check(index.tx_position(tx.id).has_value());
    (void)index.address(tx.from);
  }
  for (std::uint64_t e = index.base().events; e < index.event_count(); ++e) {
    const l1::node::EventEntry& event = index.event(e);
    (void)index.event_data(event);
    (void)index.tx(event.tx);
    (void)index.find(index.address(event.contract));
  }
  for (std::uint64_t n = index.base().contracts; n < index.contract_count(); ++n) {
    const l1::node::ContractEntry& contract = index.contract(n);
    const l1::node::AddressEntry* entry = index.find(index.address(contract.address));
    check(entry != nullptr && entry->contract != l1::node::kNoContract);
    (void)index.contract(entry->contract);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TempFolder folder;
  const std::filesystem::path file = folder.path() / "index.bin";
  const l1::node::IndexBase base{7, 40, 3, 1, {}};
  {
    auto created = l1::node::ChainIndex::create(file, base);
    check(created.ok());
  }
  l1::Bytes framed;
  std::uint64_t records = 0;
  for (std::size_t at = 0; at + 2 <= size; ++records) {
    const std::size_t length = std::min<std::size_t>(data[at] | data[at + 1] << 8, size - at - 2);
    l1::Bytes record{static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8), 0, 0};
    record.insert(record.end(), data + at + 2, data + at + 2 + length);
    const l1::Hash32 hash = l1::codec::hash(l1::codec::Tag::kIndexRecord, record);
    record.insert(record.end(), hash.begin(), hash.begin() + 8);
    framed.insert(framed.end(), record.begin(), record.end());
    at += 2 + length;
  }
  {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(framed.data()), static_cast<std::streamsize>(framed.size()));
    if (!out) std::abort();
  }
  auto loaded = l1::node::ChainIndex::open(file, base.height + records);
  if (!loaded) {
    check(loaded.error().rfind("the chain index is corrupt", 0) == 0);
    return 0;
  }
  check(loaded->height() == base.height + records);
  touch_everything(*loaded);

  // One more block, by a set no record has named.
  l1::ledger::Block block;
  block.header.height = loaded->height() + 1;
  block.bodies.emplace_back();
  block.witnesses.emplace_back();
  l1::validators::ValidatorSet set;
  l1::crypto::AuthPolicy policy;
  policy.threshold = 1;
  policy.keys.emplace_back(l1::crypto::SchemeId::kMlDsa65, l1::Bytes(8, 1));
  set.validators.push_back({policy, 1, 0});
  const l1::ledger::Receipt receipt;
  loaded->install(block, {}, set, {&receipt, 1});
  touch_everything(*loaded);
  return 0;
}
