// Loads records edited from valid ones, correctly framed and checked, as
// the chain index file (a file whose checks hold may still say anything).
// Loading either refuses a record as corrupt or succeeds, and then every
// lookup over what the index holds stays in range and one more block still
// installs on top.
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
#include "codec/hash.h"
#include "ledger/execution/contract.h"
#include "node/chain_index.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

using l1::fuzzing::TempFolder;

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

l1::Bytes read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return l1::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const l1::node::IndexBase kBase{7, 40, 3, 1, {}};
constexpr std::size_t kLengthField = 4;
constexpr std::size_t kCheckSize = 8;

l1::validators::ValidatorSet set_of(std::uint8_t n) {
  l1::crypto::AuthPolicy policy;
  policy.threshold = 1;
  policy.keys.emplace_back(l1::crypto::SchemeId::kMlDsa65, l1::Bytes(8, n));
  l1::validators::ValidatorSet set;
  set.validators.push_back({policy, 1, 0});
  return set;
}

l1::crypto::Address address_of(std::uint8_t n) {
  l1::crypto::Address a{};
  a[0] = n;
  return a;
}

// The file's header for kBase and the payloads of the records of four blocks
// above it (transfers, a deployment with an event and an output, a call with
// two events, a key change, a new deciding set), made once.
struct Templates {
  l1::Bytes header;
  std::vector<l1::Bytes> payloads;

  Templates() {
    const TempFolder folder("l1-index-fuzz");
    const std::filesystem::path file = folder.path() / "index.bin";
    {
      auto index = l1::node::ChainIndex::create(file, kBase);
      check(index.ok());
      const l1::crypto::Address contract = l1::ledger::contract_address(address_of(1), 0);
      for (std::uint8_t b = 0; b < 4; ++b) {
        l1::ledger::Block block;
        block.header.height = kBase.height + 1 + b;
        block.header.timestamp = 1000u * b;
        std::vector<l1::ledger::Receipt> receipts;
        auto add = [&](l1::ledger::Action action, std::uint8_t from, l1::ledger::Receipt receipt) {
          l1::ledger::TxBody body;
          body.from = address_of(from);
          body.nonce = b;
          body.action = std::move(action);
          block.bodies.push_back(std::move(body));
          block.witnesses.emplace_back();
          receipts.push_back(std::move(receipt));
        };
        add(l1::ledger::Transfer{address_of(static_cast<std::uint8_t>(10 + b)), b}, 2, {});
        if (b == 0) {
          add(l1::ledger::Deploy{l1::Bytes(9, 1), {}, 0}, 1,
              {l1::Bytes{'o'}, {{contract, l1::Bytes{1, 2, 3}}}, 5, true, contract});
        }
        if (b == 2) {
          add(l1::ledger::Call{contract, {}, 0}, 3, {{}, {{contract, {}}, {contract, l1::Bytes{4}}}, 7, true, {}});
          add(l1::ledger::SetPolicy{}, 3, {l1::Bytes{'n'}, {}, 2, false, {}});
        }
        index->install(block, {}, set_of(b < 3 ? 1 : 2), receipts);
      }
    }
    const l1::Bytes file_bytes = read_file(file);
    {
      // A file made by create() alone holds the header only.
      const TempFolder bare("l1-index-fuzz");
      check(l1::node::ChainIndex::create(bare.path() / "index.bin", kBase).ok());
      header = read_file(bare.path() / "index.bin");
    }
    for (std::size_t p = header.size(); p + kLengthField <= file_bytes.size();) {
      std::size_t length = 0;
      for (std::size_t i = 0; i < kLengthField; ++i) length |= std::size_t{file_bytes[p + i]} << (8 * i);
      const auto first = file_bytes.begin() + static_cast<std::ptrdiff_t>(p + kLengthField);
      payloads.emplace_back(first, first + static_cast<std::ptrdiff_t>(length));
      p += kLengthField + length + kCheckSize;
    }
    check(payloads.size() == 4);
  }
};

const Templates& templates() {
  static const Templates t;
  return t;
}

}  // namespace

// Each record of the input: a 2-byte offset, a mode byte and a count n, then
// n bytes written over the template payload of its height from the offset
// on (growing it when needed), after cutting the payload at the offset when
// the mode is odd. Records past the fourth edit the fourth block's.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Templates& t = templates();
  const TempFolder folder("l1-index-fuzz");
  const std::filesystem::path file = folder.path() / "index.bin";
  l1::Bytes framed = t.header;
  std::uint64_t records = 0;
  for (std::size_t at = 0; at + 4 <= size; ++records) {
    l1::Bytes payload = t.payloads[std::min<std::size_t>(records, t.payloads.size() - 1)];
    const std::size_t offset = (data[at] | data[at + 1] << 8) % (payload.size() + 1);
    const bool cut = (data[at + 2] & 1) != 0;
    const std::size_t n = std::min<std::size_t>(data[at + 3], size - at - 4);
    if (cut) payload.resize(offset);
    if (payload.size() < offset + n) payload.resize(offset + n);
    std::copy(data + at + 4, data + at + 4 + n, payload.begin() + static_cast<std::ptrdiff_t>(offset));
    at += 4 + n;

    l1::Bytes record(kLengthField);
    for (std::size_t i = 0; i < kLengthField; ++i) record[i] = static_cast<std::uint8_t>(payload.size() >> (8 * i));
    record.insert(record.end(), payload.begin(), payload.end());
    const l1::Hash32 hash = l1::codec::hash(l1::codec::Tag::kIndexRecord, record);
    record.insert(record.end(), hash.begin(), hash.begin() + kCheckSize);
    framed.insert(framed.end(), record.begin(), record.end());
  }
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(framed.data()), static_cast<std::streamsize>(framed.size()));
    if (!out) std::abort();
  }
  auto loaded = l1::node::ChainIndex::open(file, kBase.height + records);
  if (!loaded) {
    check(loaded.error().rfind("the chain index is corrupt", 0) == 0);
    return 0;
  }
  check(loaded->height() == kBase.height + records);
  touch_everything(*loaded);

  // One more block, by a set no record has named.
  l1::ledger::Block block;
  block.header.height = loaded->height() + 1;
  block.bodies.emplace_back();
  block.witnesses.emplace_back();
  const l1::ledger::Receipt receipt;
  loaded->install(block, {}, set_of(9), {&receipt, 1});
  touch_everything(*loaded);
  return 0;
}
