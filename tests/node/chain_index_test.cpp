// The chain index in memory, in its file and above a base: a reloaded index
// answers every lookup as the one that installed the blocks, damage to the
// file is reported, and an index above a base holds only what follows it.
#include "node/chain_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "codec/encoding.h"
#include "ledger/execution/contract.h"
#include "node/temp_folder.h"
#include "util/hex.h"

namespace l1::node {
namespace {

using testing::limit_file_size;
using testing::read_bytes;
using testing::TempFolder;
using testing::write_bytes;

// Byte 0 carries n, so addresses differ from one another; byte 31 is set to 0xA5 in every one.
crypto::Address address_of(std::uint8_t n) {
  crypto::Address a{};
  a[0] = n;
  a[31] = 0xA5;
  return a;
}

// One ML-DSA-65 key of 16 bytes equal to n, with threshold 1, so each n gives its own policy and
// address.
crypto::AuthPolicy policy_of(std::uint8_t n) {
  crypto::AuthPolicy policy;
  policy.threshold = 1;
  policy.keys.emplace_back(crypto::SchemeId::kMlDsa65, Bytes(16, n));
  return policy;
}

validators::ValidatorSet set_of(std::initializer_list<std::uint8_t> members) {
  validators::ValidatorSet set;
  for (std::uint8_t n : members) set.validators.push_back({policy_of(n), 1, 0});
  return set;
}

// One block with its commit, the validator set that decided it, and one receipt for each body, in
// body order.
struct Step {
  ledger::Block block;
  validators::Commit commit;
  validators::ValidatorSet set;
  std::vector<ledger::Receipt> receipts;
};

ledger::Receipt ok_receipt(std::uint64_t gas, Bytes output = {}, std::vector<ledger::Event> events = {}) {
  return {std::move(output), std::move(events), gas, true, std::nullopt};
}

// Six blocks: transfers (one to the sender itself), a key change, a stake,
// unstake and rejoin, two deployments and a failed one, calls with outputs
// and events (one with empty data), a failed call, an empty block, and the
// deciding set changing from {A} to {A, B} to {A, B, C} and back to {A}.
class Chain {
 public:
  // Contract addresses come from the deployer and the deploying nonce. a1's deploy is its second
  // transaction (nonce 1), and a2's successful deploy is its fourth (SetPolicy 0, Call 1, failed
  // deploy 2, deploy 3).
  Chain() {
    const crypto::Address a1 = address_of(1), a2 = address_of(2), a3 = address_of(3);
    c1 = ledger::contract_address(a1, 1);
    c2 = ledger::contract_address(a2, 3);
    const validators::ValidatorSet one = set_of({0xA}), two = set_of({0xA, 0xB}), three = set_of({0xA, 0xB, 0xC});
    // Heights 1 to 6 hold 2, 2, 2, 0, 3 and 3 transactions, so positions run 0 to 11. Events come
    // from the deploy (1), the two-event call (2) and the second deploy (2), 5 in all.
    add(one, 0,
        {{tx(a1, ledger::Transfer{a2, 5}), ok_receipt(0)}, {tx(a2, ledger::SetPolicy{policy_of(7)}), ok_receipt(0)}});
    ledger::Receipt deployed = ok_receipt(500, {}, {{c1, Bytes{'h', 'i'}}});
    deployed.created = c1;
    add(one, 1, {{tx(a1, ledger::Deploy{Bytes(100, 0x13), {}, 0}), deployed},
                 {tx(a3, ledger::Stake{policy_of(0xB), 7, {}}), ok_receipt(0)}});
    const ledger::Receipt two_events = ok_receipt(90, Bytes{'x', 'y', 'z'}, {{c1, Bytes{1, 2}}, {c1, {}}});
    const ledger::Receipt failed_call{Bytes{'n', 'o'}, {}, 40, false, std::nullopt};
    add(two, 0,
        {{tx(a2, ledger::Call{c1, Bytes{1}, 3}), two_events}, {tx(a1, ledger::Call{c1, Bytes{2}, 0}), failed_call}});
    // An empty block at round 2: no transactions or events, but it still counts toward heights and
    // times.
    add(two, 2, {});
    add(three, 0, {{tx(a3, ledger::Unstake{policy_of(0xB).address()}), ok_receipt(0)},
                   {tx(a3, ledger::Unjail{policy_of(0xB).address()}), ok_receipt(0)},
                   {tx(a1, ledger::Transfer{a1, 0}), ok_receipt(0)}});
    ledger::Receipt second = ok_receipt(700, Bytes{'o', 'k'}, {{c2, Bytes{'x'}}, {c1, Bytes{9}}});
    second.created = c2;
    const ledger::Receipt failed_deploy{Bytes{'b', 'a', 'd'}, {}, 60, false, std::nullopt};
    add(one, 1, {{tx(a2, ledger::Deploy{Bytes(50, 0x14), Bytes{5}, 1}), failed_deploy},
                 {tx(a2, ledger::Deploy{Bytes(70, 0x15), {}, 2}), second},
                 {tx(a1, ledger::Transfer{address_of(9), 1}), ok_receipt(0)}});
  }

  // Installs steps [from, to) in order, so a test can build an index in pieces.
  void install(ChainIndex& index, std::size_t from, std::size_t to) const {
    for (std::size_t i = from; i < to; ++i) {
      index.install(steps[i].block, steps[i].commit, steps[i].set, steps[i].receipts);
    }
  }

  std::vector<Step> steps;
  crypto::Address c1{}, c2{};

 private:
  // Nonces are kept per first address byte and rise by one for each transaction that sender makes.
  ledger::TxBody tx(const crypto::Address& from, ledger::Action action) {
    ledger::TxBody body;
    body.chain_id = 5;
    body.from = from;
    body.nonce = nonces_[from[0]]++;
    body.max_fee = 1000;
    body.action = std::move(action);
    return body;
  }

  void add(const validators::ValidatorSet& set, std::uint32_t round,
           std::vector<std::pair<ledger::TxBody, ledger::Receipt>> txs) {
    Step step;
    step.block.header.height = steps.size() + 1;
    // The times are T + 1000s + 37(s mod 3) for step s, giving offsets 0, 1037, 2074, 3000, 4037
    // and 5074 ms, so the intervals are not all equal.
    step.block.header.timestamp = 1'700'000'000'000 + 1000 * steps.size() + 37 * (steps.size() % 3);
    step.block.header.proposer = set[0].policy.address();
    for (auto& [body, receipt] : txs) {
      step.block.bodies.push_back(std::move(body));
      // An empty witness for each body keeps bodies and witnesses the same length.
      step.block.witnesses.emplace_back();
      step.receipts.push_back(std::move(receipt));
    }
    step.commit.round = round;
    for (std::size_t i = 0; i < set.size(); ++i) {
      // One signature entry per set member, with empty signature bytes.
      step.commit.signatures.push_back({static_cast<validators::ValidatorIndex>(i), {}});
    }
    step.set = set;
    steps.push_back(std::move(step));
  }

  std::uint64_t nonces_[256] = {};
};

// Built once and shared by every test; nothing changes it after construction.
const Chain& chain() {
  static const Chain c;
  return c;
}

// All five base fields on one line, so a mismatch shows every field.
std::string show(const IndexBase& base) {
  return std::to_string(base.height) + " " + std::to_string(base.txs) + " " + std::to_string(base.events) + " " +
         std::to_string(base.contracts) + " " + to_hex(base.block_hash);
}

// What the index answers about one number or key, in global terms; "-" for
// what it does not hold. Address numbers and signer set numbers are the
// index's own, so only the addresses behind them are shown.
std::string show_block(const ChainIndex& index, std::uint64_t height) {
  const BlockSummary* b = index.find_block(height);
  if (b == nullptr) return "-";
  std::string out = to_hex(b->hash) + " " + std::to_string(b->time_ms) + " " + to_hex(b->proposer) + " " +
                    std::to_string(b->gas_used) + " " + std::to_string(b->first_tx) + " " + std::to_string(b->signers) +
                    " " + std::to_string(b->validators) + " " + std::to_string(b->round) + " " +
                    std::to_string(b->tx_count) + " " + std::to_string(b->bytes) + " signed by";
  for (AddressRef member : index.signer_set(b->signer_set)) out += " " + to_hex(index.address(member));
  // The hash is looked up again to check that the index maps back from hash to height; 0 means not
  // found.
  return out + " found " + std::to_string(index.height_of(b->hash).value_or(0));
}

std::string show_tx(const ChainIndex& index, std::uint64_t position) {
  // Outside [base txs, tx_count) the index holds no entry, so "-" is shown instead of reading one.
  if (position < index.base().txs || position >= index.tx_count()) return "-";
  const TxSummary& t = index.tx(position);
  // Receipt and in-block lookups take 32-bit positions.
  const auto p = static_cast<std::uint32_t>(position);
  const ledger::Receipt receipt = index.receipt_at(p);
  return to_hex(t.id) + " " + std::to_string(t.height) + " " + std::to_string(t.amount) + " " +
         std::to_string(t.fee) + " " + std::to_string(t.gas_used) + " " + to_hex(index.address(t.from)) + " " +
         (t.to == kNoAddress ? "none" : to_hex(index.address(t.to))) + " " + std::to_string(t.first_event) + " " +
         std::to_string(t.event_count) + " " + std::to_string(static_cast<int>(t.kind)) + " " +
         (t.ok ? "ok" : "failed") + " at " + std::to_string(index.index_in_block(p)) + " found " +
         std::to_string(index.tx_position(t.id).value_or(0)) +
         " receipt " + to_hex(codec::encode(receipt, "encode receipt"));
}

std::string show_event(const ChainIndex& index, std::uint64_t position) {
  if (position < index.base().events || position >= index.event_count()) return "-";
  const EventEntry& e = index.event(position);
  return std::to_string(e.tx) + " " + to_hex(index.address(e.contract)) + " " + to_hex(index.event_data(e));
}

std::string show_contract(const ChainIndex& index, std::uint64_t number) {
  if (number < index.base().contracts || number >= index.contract_count()) return "-";
  const ContractEntry& c = index.contract(number);
  return to_hex(index.address(c.address)) + " " + to_hex(index.address(c.deployer)) + " " + std::to_string(c.height) +
         " " + std::to_string(c.code_size);
}

// Only what lies above `from` (the base of the index compared with).
std::string show_address(const ChainIndex& index, const crypto::Address& address, const IndexBase& from = {}) {
  const AddressEntry* entry = index.find(address);
  if (entry == nullptr) return "-";
  std::string out = "sent or received";
  for (std::uint32_t p : entry->activity) {
    // Entries below from.txs or from.events belong to the base and are left out, so a full index
    // and one above a base print alike.
    if (p >= from.txs) out += " " + std::to_string(p);
  }
  out += " emitted";
  for (std::uint32_t p : entry->events) {
    if (p >= from.events) out += " " + std::to_string(p);
  }
  // A contract number below the base is shown as none, like one the index never held.
  const bool contract = entry->contract != kNoContract && entry->contract >= from.contracts;
  return out + " contract " + (contract ? std::to_string(entry->contract) : "none");
}

// Every lookup over the chain, numbered beyond both ends.
std::vector<std::pair<std::string, std::string>> lookups(const ChainIndex& index, const IndexBase& from) {
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("lengths", show(index.lengths()));
  out.emplace_back("average", std::to_string(index.average_block_ms().value_or(0)));
  // Every range runs one past its end: heights to 7, positions to 12 for 12 transactions, events
  // to 7 for 5, and contracts to 3 for 2.
  for (std::uint64_t h = 0; h <= chain().steps.size() + 1; ++h) {
    out.emplace_back("block " + std::to_string(h), show_block(index, h));
  }
  for (std::uint64_t p = 0; p <= 12; ++p) out.emplace_back("tx " + std::to_string(p), show_tx(index, p));
  for (std::uint64_t p = 0; p <= 7; ++p) out.emplace_back("event " + std::to_string(p), show_event(index, p));
  for (std::uint64_t n = 0; n <= 3; ++n) out.emplace_back("contract " + std::to_string(n), show_contract(index, n));
  std::vector<crypto::Address> addresses = {chain().c1, chain().c2, policy_of(0xB).address(), policy_of(0xC).address()};
  // Address 42 never takes part in the chain.
  for (std::uint8_t n : {1, 2, 3, 9, 42}) addresses.push_back(address_of(n));
  for (const crypto::Address& a : addresses) {
    out.emplace_back("address " + to_hex(a), show_address(index, a, from));
  }
  // Receipts are asked for by the id of every transaction in the chain, including those below a
  // base.
  for (const Step& step : chain().steps) {
    for (const ledger::TxBody& body : step.block.bodies) {
      const std::optional<ReceiptEntry> entry = index.receipt(body.id());
      const std::string answer =
          entry ? std::to_string(entry->height) + " " + to_hex(codec::encode(entry->receipt, "encode receipt")) : "-";
      out.emplace_back("receipt " + to_hex(body.id()), answer);
    }
  }
  return out;
}

// Row by row: what `index` holds answers as `whole` does; the rest is "-".
// The average block interval covers the held blocks only.
void expect_same_answers(const ChainIndex& index, const ChainIndex& whole) {
  // Both sides are filtered with index's base, so the whole chain's answers leave out what lies
  // below it.
  const auto got = lookups(index, index.base());
  const auto want = lookups(whole, index.base());
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The whole chain's average spans all five intervals, (5074 − 0) / 5, about 1014.8. An index
    // above base 3 holds heights 4 to 6 only, with intervals 1037 and 1037, so the average rows
    // cannot match.
    if (got[i].second == "-" || got[i].first == "average") continue;
    EXPECT_EQ(got[i].second, want[i].second) << got[i].first;
  }
}

ChainIndex whole_chain() {
  ChainIndex index;
  chain().install(index, 0, chain().steps.size());
  return index;
}

// The file after each block: sizes[k] is its size once k blocks are in.
struct Written {
  std::filesystem::path file;
  std::vector<std::uint64_t> sizes;
};

// sizes[0] is the header alone, and each later size marks where a record ends, so the damage cases
// can aim at each part of each record.
Written write_chain(const TempFolder& folder, const IndexBase& base = {}, std::size_t first = 0) {
  Written out{folder / "index.bin", {}};
  auto index = ChainIndex::create(out.file, base);
  EXPECT_TRUE(index.ok()) << index.error();
  out.sizes.push_back(std::filesystem::file_size(out.file));
  for (std::size_t i = first; i < chain().steps.size(); ++i) {
    chain().install(*index, i, i + 1);
    out.sizes.push_back(std::filesystem::file_size(out.file));
  }
  // Flushes what was installed, so the file on disk is complete when the index is dropped.
  index->flush();
  return out;
}

TEST(ChainIndexTest, InstalledBlocksAnswerWhatTheyCarry) {
  const ChainIndex index = whole_chain();
  // 6 blocks, 12 transactions, 5 events and 2 contracts; the failed deploy creates no contract.
  EXPECT_EQ(show(index.lengths()), show({6, 12, 5, 2, chain().steps.back().block.hash()}));
  // Receipts come back exactly as the blocks made them.
  for (const Step& step : chain().steps) {
    for (std::size_t i = 0; i < step.receipts.size(); ++i) {
      const std::optional<ReceiptEntry> entry = index.receipt(step.block.bodies[i].id());
      ASSERT_TRUE(entry.has_value());
      EXPECT_EQ(entry->height, step.block.header.height);
      EXPECT_EQ(entry->receipt, step.receipts[i]);
    }
  }
  // Four signer sets, the last one a repeat of the first.
  EXPECT_EQ(index.block(6).signer_set, 3u);
  EXPECT_EQ(index.signer_set(3), index.signer_set(0));
  EXPECT_EQ(index.block(4).signer_set, index.block(3).signer_set);
  // a1 is in transfer 0, its deploy at 2, its failed call at 5, its transfer to itself at 8 and
  // its transfer to address 9 at 11.
  EXPECT_EQ(show_address(index, address_of(1)), "sent or received 0 2 5 8 11 emitted contract none");
  // c1 appears in its own deploy (2) and the two calls to it (4, 5). Its events are the deploy's
  // (0), both of the call's (1, 2), and one from the second deploy (4).
  EXPECT_EQ(show_address(index, chain().c1), "sent or received 2 4 5 emitted 0 1 2 4 contract 0");
  // Contract 1 is c2, deployed by a2 at height 6 with 70 bytes of code; the failed 50-byte deploy
  // got no number.
  EXPECT_EQ(show_contract(index, 1), to_hex(chain().c2) + " " + to_hex(address_of(2)) + " 6 70");
}

TEST(ChainIndexTest, AReloadedIndexAnswersEveryLookupAsTheOneThatInstalledTheBlocks) {
  TempFolder folder;
  const Written written = write_chain(folder);
  // The second argument is the height the index must reach; at 6 the whole file is taken as it is.
  auto loaded = ChainIndex::open(written.file, 6);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_TRUE(loaded->attached());
  const ChainIndex whole = whole_chain();
  // Every lookup row matches, including the average, since both hold all six blocks.
  EXPECT_EQ(lookups(*loaded, {}), lookups(whole, {}));
}

TEST(ChainIndexTest, DamageToTheFileIsReported) {
  TempFolder folder;
  const Written written = write_chain(folder);
  const Bytes intact = read_bytes(written.file);
  const std::vector<std::uint64_t>& at = written.sizes;
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    std::string error;
  };
  // at[k] is the end of record k. A record's first byte is its low length byte, and its fourth is
  // the high one, which is over the limit once set to 0xff. The record's last byte is a check, and
  // byte 9 lies inside the header.
  const Case cases[] = {
      {"the last record torn", [&](Bytes& f) { f.resize(at[6] - 3); }, "the chain index is torn at height 6"},
      {"a length field torn", [&](Bytes& f) { f.resize(at[5] + 2); }, "the chain index is torn at height 6"},
      {"records run out", [&](Bytes& f) { f.resize(at[4]); }, "the chain index ends at height 4"},
      {"no record at all", [&](Bytes& f) { f.resize(at[0]); }, "the chain index ends at height 0"},
      {"a payload byte flipped", [&](Bytes& f) { f[at[2] + 10] ^= 0x01; }, "the chain index is corrupt at height 3"},
      {"a check byte flipped", [&](Bytes& f) { f[at[3] - 1] ^= 0x80; }, "the chain index is corrupt at height 3"},
      {"a length grown", [&](Bytes& f) { f[at[1]] += 1; }, "the chain index is corrupt at height 2"},
      {"a length over the limit", [&](Bytes& f) { f[at[1] + 3] = 0xff; }, "the chain index is corrupt at height 2"},
      {"a header byte flipped", [&](Bytes& f) { f[9] ^= 0x01; }, "the chain index has no valid header"},
      {"the header cut short", [&](Bytes& f) { f.resize(at[0] - 1); }, "the chain index has no valid header"},
  };
  // Each case starts again from the intact bytes, so one damage never carries into the next.
  for (const Case& c : cases) {
    Bytes damaged = intact;
    c.damage(damaged);
    write_bytes(written.file, damaged);
    auto loaded = ChainIndex::open(written.file, 6);
    ASSERT_FALSE(loaded.ok()) << c.name;
    EXPECT_EQ(loaded.error(), c.error) << c.name;
  }
  std::filesystem::remove(written.file);
  auto missing = ChainIndex::open(written.file, 6);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "cannot open the chain index: No such file or directory");
}

// Record 5 is damaged, but opening at height 3 cuts the file to three records before reaching it.
TEST(ChainIndexTest, ReloadingToALowerHeightCutsTheRestAndLaterAppendsContinue) {
  TempFolder folder;
  const Written written = write_chain(folder);
  // Damage past the height asked for is cut off with the rest.
  Bytes file = read_bytes(written.file);
  file[written.sizes[4] + 10] ^= 0x01;
  write_bytes(written.file, file);
  {
    auto loaded = ChainIndex::open(written.file, 3);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(std::filesystem::file_size(written.file), written.sizes[3]);
    ChainIndex first_three;
    chain().install(first_three, 0, 3);
    EXPECT_EQ(lookups(*loaded, {}), lookups(first_three, {}));
    // Installing blocks 4 to 6 appends after the cut, as if the file had never been longer.
    chain().install(*loaded, 3, 6);
    loaded->flush();
  }
  // Byte for byte what installing all six blocks at once writes.
  TempFolder fresh;
  // The repaired file is compared byte for byte with one written in a single pass.
  EXPECT_EQ(read_bytes(written.file), read_bytes(write_chain(fresh).file));
  auto reloaded = ChainIndex::open(written.file, 6);
  ASSERT_TRUE(reloaded.ok()) << reloaded.error();
  EXPECT_EQ(lookups(*reloaded, {}), lookups(whole_chain(), {}));
}

TEST(ChainIndexTest, AnIndexAboveABaseHoldsOnlyWhatFollowsIt) {
  ChainIndex first_three;
  chain().install(first_three, 0, 3);
  // After three blocks the lengths are {3, 6, 3, 1} with block 3's hash, and that becomes the base
  // the second index starts from.
  const IndexBase base = first_three.lengths();
  EXPECT_EQ(show(base), show({3, 6, 3, 1, chain().steps[2].block.hash()}));
  const ChainIndex whole = whole_chain();

  TempFolder folder;
  const Written written = write_chain(folder, base, 3);
  // An index built in memory from the base, checked next to the same index loaded from its file.
  ChainIndex in_memory(base);
  chain().install(in_memory, 3, 6);
  auto loaded = ChainIndex::open(written.file, 6);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  for (const ChainIndex* index : {&in_memory, &*loaded}) {
    EXPECT_EQ(index->base(), base);
    // Lengths are global counts, so an index above the base reports the same totals as the whole
    // chain.
    EXPECT_EQ(index->lengths(), whole.lengths());
    expect_same_answers(*index, whole);
    // Nothing below the base is found, by number or by key.
    for (std::uint64_t h = 0; h <= 3; ++h) EXPECT_EQ(index->find_block(h), nullptr) << h;
    EXPECT_EQ(index->height_of(chain().steps[0].block.hash()), std::nullopt);
    EXPECT_EQ(index->tx_position(chain().steps[1].block.bodies[0].id()), std::nullopt);
    EXPECT_EQ(index->receipt(chain().steps[2].block.bodies[1].id()), std::nullopt);
    // The first contract held is number 1, the c2 deployed at height 6;
    // c1's events after the base are still listed under it.
    EXPECT_EQ(show_contract(*index, 1), show_contract(whole, 1));
    EXPECT_EQ(show_address(*index, chain().c1), "sent or received emitted 4 contract none");
    // a2's transactions at positions 0, 1 and 4 lie below the base's 6 and are not stored, leaving
    // 9 and 10.
    EXPECT_EQ(index->find(address_of(2))->activity, (std::vector<std::uint32_t>{9, 10}));
    // Only heights 4 to 6 are held, at offsets 3000, 4037 and 5074, so both intervals are 1037 ms.
    EXPECT_EQ(index->average_block_ms(), 1037u);
  }
  // The base stays in the file: a restart knows it, and cannot go below it.
  auto below = ChainIndex::open(written.file, 2);
  ASSERT_FALSE(below.ok());
  EXPECT_EQ(below.error(), "the chain index starts above height 2");
  // Opening at height 3, the base itself, keeps no record above it, so the lengths fall back to
  // the base.
  auto at_base = ChainIndex::open(written.file, 3);
  ASSERT_TRUE(at_base.ok()) << at_base.error();
  EXPECT_EQ(at_base->lengths(), base);
}

TEST(ChainIndexDeathTest, AFailedAppendStopsTheNode) {
  TempFolder folder;
  auto index = ChainIndex::create(folder / "index.bin", {});
  ASSERT_TRUE(index.ok()) << index.error();
  // The limit is set inside the child, so only the child's first install fails and exits with the
  // disk-full message.
  EXPECT_EXIT(
      {
        limit_file_size(100);
        chain().install(*index, 0, 1);
      },
      ::testing::ExitedWithCode(1),
      "^stopping: cannot write the chain index \\(File too large\\); is the disk full\\?\n$");
}

}  // namespace
}  // namespace l1::node
