// Read API handlers on a node whose chain index holds 1,000,000 transactions:
// the devnet's transfer pattern (4,000 accounts, 1,250 transfers a block, as
// many as fit in a block's 4 MiB) with every tenth transaction an exchange
// call that emits one 121-byte event. The blocks are installed straight into
// the index: handlers never see signatures, so none are made. Also measured:
// the index's memory per transaction, and a batch of 25 token balance queries
// against the cost of loading the token's program 25 times.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <tbb/parallel_for.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "api/router.h"
#include "codec/domain_tag.h"
#include "codec/encoding.h"
#include "codec/hash.h"
#include "crypto/account_keys.h"
#include "ledger/blocks/block_builder.h"
#include "ledger/genesis/genesis.h"
#include "ledger/records/tx_signing.h"
#include "ledger/staking/registry.h"
#include "node/chain_store.h"
#include "node/node_key.h"
#include "node/startup.h"
#include "util/hex.h"
#include "validators/vote.h"
#include "vm/program.h"

namespace l1::api {
namespace {

namespace fs = std::filesystem;

// The per-block constants fix the index's shape. With kCallEvery at 10, the indices 0, 10, …, 1240
// make 125 calls and 1,125 transfers in each 1,250-transaction block.
constexpr std::size_t kAccounts = 4'000;
constexpr std::size_t kTxsPerBlock = 1'250;
constexpr std::size_t kCallEvery = 10;
constexpr std::size_t kQueries = 25;

// Aborts the whole process instead of throwing, so a failed setup step or a non-200 answer stops
// the run rather than producing timings of an error path.
void require(bool ok) {
  if (!ok) std::abort();
}

// Reads the whole file as raw bytes from L1_CONTRACTS_DIR. A file that cannot be opened gives an
// empty vector, which then fails at deploy or load and reaches require.
Bytes read_program(const std::string& name) {
  std::ifstream in(std::string(L1_CONTRACTS_DIR) + "/" + name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Bytes handed out by malloc, large blocks (served by mmap) included.
std::size_t heap_in_use() {
  // Only the difference between two readings is used, so memory already held before a measurement
  // does not count.
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

struct Chain {
  fs::path folder;
  std::unique_ptr<node::NodeState> node;
  std::vector<crypto::AccountKeys> accounts;
  crypto::Address exchange{};
  crypto::Address token{};
  std::uint64_t index_bytes = 0;
  std::uint64_t indexed_txs = 0;

  explicit Chain(std::size_t blocks) {
    // The process id in the folder name keeps concurrent runs apart. Removing the folder first
    // clears whatever an earlier process with the same id left there.
    folder = fs::temp_directory_path() / ("l1-read-bench-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    accounts.resize(kAccounts);
    // Each worker writes only its own slot of the already-sized vector. Account i's seed is the
    // hash, under the devnet seed tag, of i as 8 little-endian bytes; for i = 258 those bytes are
    // 02 01 00 00 00 00 00 00.
    tbb::parallel_for(std::size_t{0}, kAccounts, [&](std::size_t i) {
      std::uint8_t le[8];
      for (int b = 0; b < 8; ++b) le[b] = static_cast<std::uint8_t>(i >> (8 * b));
      accounts[i] = crypto::account_keys(codec::hash(codec::Tag::kDevnetSeed, ByteSpan(le, 8)), false);
    });
    crypto::Seed validator_seed{};
    validator_seed[0] = 0x77;
    const node::NodeKey validator = node::NodeKey::from_seed(validator_seed);
    ledger::Genesis genesis;
    genesis.name = "Bench";
    genesis.ticker = "B";
    genesis.chain_id = 1;
    ledger::ValidatorRecord record;
    record.key = validator.policy;
    record.stake = genesis.rules.min_stake;
    record.owner = validator.address;
    // The genesis holds a single validator staked with exactly the minimum stake, and the
    // allocations give each of the 4,000 accounts 1,000,000,000.
    genesis.validators = to_hex(codec::encode(std::vector<ledger::ValidatorRecord>{record}, "encode validators"));
    for (const auto& a : accounts) genesis.allocations.emplace_back(to_hex(a.address), 1'000'000'000);
    std::ofstream(folder / "genesis.json") << ledger::genesis_json(genesis);
    std::ofstream(folder / "validator-secret.hex") << to_hex(validator_seed);
    ::unsetenv("L1_VALIDATOR_SECRET");
    node::NodeOptions options;
    options.data_folder = folder;
    auto opened = node::open_data_folder(options);
    // Opening the folder returns a result that must hold a node; on failure the run aborts here.
    require(opened.ok());
    node = std::move(*opened);

    // Block 1, for real: the token whose balances the queries read.
    ledger::TxBody body;
    body.chain_id = genesis.chain_id;
    body.from = accounts[0].address;
    body.max_fee = 1'000'000;
    Bytes setup(8, 0);
    setup[4] = 1;  // a supply of 2^32 units
    // After the eight supply bytes come the name and ticker, each prefixed by its length: 4 for
    // "Gold", 3 for "GLD".
    setup.insert(setup.end(), {4, 'G', 'o', 'l', 'd', 3, 'G', 'L', 'D'});
    body.action = ledger::Deploy{read_program("token.elf"), setup, 0};
    const ledger::Transaction deploy = ledger::sign_transaction(std::move(body), accounts[0], ledger::RevealPolicy::kYes);
    // The candidate carries nullptr where a pre-verified policy may be given.
    const ledger::Candidate candidate{&deploy, nullptr};
    ledger::BuiltBlock built = ledger::build_block(node->tip, {&candidate, 1}, {}, {}, 1'700'000'000'000,
                                                   validator.address);
    // The block must accept the deploy, and its receipt must name the created contract, whose
    // address becomes token.
    require(built.refused.empty() && built.receipts.at(0).created.has_value());
    token = *built.receipts[0].created;
    // A precommit at height 1, round 0 over the block hash, signed by the only validator, forms a
    // commit with one signature from validator index 0. The same commit object is later passed to
    // every installed block.
    validators::Vote vote = validators::sign_vote(genesis.chain_id, validators::VoteStep::kPrecommit, 1, 0,
                                                  built.block.hash(), 0, *validator.keypairs, validator.policy);
    validators::Commit commit{0, {validators::CommitSig{0, std::move(vote.signatures)}}};
    require(node::commit_block(*node, built.block, commit, node::Clock::now()).ok());

    // The rest straight into the index.
    exchange = accounts[1].address;
    exchange[0] ^= 0xff;
    const validators::ValidatorSet set = node->tip.last_validators();
    std::vector<std::uint64_t> nonce(kAccounts, 0);
    // Account 0 spent nonce 0 on the deploy, so its installed transactions start at 1.
    nonce[0] = 1;
    // Each block and its receipts are gone again after their turn: what the
    // heap grows by is the index.
    const std::size_t before = heap_in_use();
    // chain() asks for 800 blocks, so heights 2 through 801 follow the real block 1, giving 800 ×
    // 1,250 = 1,000,000 transactions.
    for (std::size_t b = 2; b <= blocks + 1; ++b) {
      ledger::Block block;
      block.header.chain_id = genesis.chain_id;
      block.header.height = b;
      block.header.timestamp = 1'700'000'000'000 + b * 1000;
      block.header.proposer = validator.address;
      std::vector<ledger::Receipt> receipts(kTxsPerBlock);
      for (std::size_t i = 0; i < kTxsPerBlock; ++i) {
        // Consecutive i give consecutive senders modulo 4,000, so the 1,250 senders of one block
        // are all distinct. For b = 2, i = 0 the sender is 15,838 mod 4,000 = 3,838.
        const std::size_t s = (b * 7919 + i) % kAccounts;
        ledger::TxBody tx;
        tx.chain_id = genesis.chain_id;
        tx.from = accounts[s].address;
        // Nonces continue per account across blocks, so each sender's sequence has no gaps or
        // repeats.
        tx.nonce = nonce[s]++;
        tx.max_fee = 1'000'000;
        if (i % kCallEvery == 0) {
          tx.action = ledger::Call{exchange, Bytes(41, 0x13), 1'000'000};
          // The call's receipt is made up: a fixed 150,000 gas and one 121-byte event from
          // exchange, which is what the event and dex queries find.
          receipts[i].gas_used = 150'000;
          receipts[i].events.push_back({exchange, Bytes(121, static_cast<std::uint8_t>(2 + i % 2))});
        } else {
          // The recipient is 1 to 97 accounts past the sender, never the sender itself, and the
          // amount runs from 1 to 1,000. For i = 1 and sender 3,839, the recipient is 3,841 and
          // the amount is 2.
          tx.action = ledger::Transfer{accounts[(s + (i % 97) + 1) % kAccounts].address, (i % 1000) + 1};
        }
        block.bodies.push_back(std::move(tx));
        ledger::Witness witness;
        // Each witness holds one ML-DSA-65-tagged signature of 3,309 constant bytes, so the stored
        // blocks carry signature-sized witnesses that nothing here verifies.
        witness.sigs.push_back({0, {crypto::SchemeId::kMlDsa65, Bytes(3309, 0x5a)}});
        block.witnesses.push_back(std::move(witness));
      }
      node->index.install(block, commit, set, receipts);
    }
    index_bytes = heap_in_use() - before;
    // indexed_txs counts only the installed transactions, not block 1's deploy, matching the heap
    // growth measured over the same loop.
    indexed_txs = blocks * kTxsPerBlock;
  }
  ~Chain() {
    // The node is released before its folder is deleted.
    node.reset();
    fs::remove_all(folder);
  }

  // Splits at the first '?': "blocks?limit=100" gives path "blocks" and query "limit=100", and a
  // target without '?' gives an empty query. The views point into target, which must outlive the
  // call.
  Response get(std::string_view target) {
    const std::size_t question = target.find('?');
    RequestFacts facts;
    facts.method = "GET";
    facts.path = target.substr(0, question);
    facts.query = question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
    return route_api(*node, facts, node::Clock::now()).response;
  }
};

Chain& chain() {
  // Built once on first use and shared by every benchmark in the file. Each benchmark calls
  // chain() before its timed loop, so setup never counts in a timing.
  static Chain c(1'000'000 / kTxsPerBlock);
  return c;
}

void handler(benchmark::State& state, const std::string& target) {
  Chain& c = chain();
  std::size_t bytes = 0;
  for (auto _ : state) {
    Response r = c.get(target);
    // Every answer must be 200; answer_bytes keeps the size of the last one.
    require(r.status == 200);
    bytes = r.body.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.counters["index_bytes_per_tx"] =
      static_cast<double>(c.index_bytes) / static_cast<double>(c.indexed_txs);
  // txs comes from the index itself and so includes block 1, unlike the per-transaction memory
  // figure.
  state.counters["txs"] = static_cast<double>(c.node->index.tx_count());
}

void BM_Status(benchmark::State& state) { handler(state, "status"); }
void BM_Account(benchmark::State& state) { handler(state, "account/" + to_hex(chain().accounts[17].address)); }
void BM_Blocks100(benchmark::State& state) { handler(state, "blocks?limit=100"); }
void BM_Transactions100(benchmark::State& state) { handler(state, "transactions?limit=100"); }
void BM_EventsOfContract(benchmark::State& state) { handler(state, "events?contract=" + to_hex(chain().exchange)); }
void BM_EventsOfContract100(benchmark::State& state) {
  handler(state, "events?limit=100&contract=" + to_hex(chain().exchange) + "&about=00");
}
void BM_AddressTransactions(benchmark::State& state) {
  handler(state, "address/" + to_hex(chain().accounts[17].address) + "/transactions");
}
// Searches for the id of the index's transaction 4242, so the lookup hits a known transaction.
void BM_Search(benchmark::State& state) { handler(state, "search/" + to_hex(chain().node->index.tx(4242).id)); }
void BM_DexEvents10Blocks(benchmark::State& state) {
  ::setenv("RAVOX_CONTRACT", to_hex(chain().exchange).c_str(), 1);
  handler(state, "dex/events?fromBlock=700&toBlock=709");
}
void BM_DexTotals(benchmark::State& state) {
  ::setenv("RAVOX_CONTRACT", to_hex(chain().exchange).c_str(), 1);
  handler(state, "dex/totals");
}
BENCHMARK(BM_Status)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Account)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Blocks100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Transactions100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EventsOfContract)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EventsOfContract100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddressTransactions)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Search)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DexEvents10Blocks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DexTotals)->Unit(benchmark::kMicrosecond);

// POST /api/queries with 25 token balance queries; each request starts a
// new query window.
void BM_Queries25Balances(benchmark::State& state) {
  Chain& c = chain();
  std::string body = "[";
  for (std::size_t i = 0; i < kQueries; ++i) {
    // Brace-initialised, this is a single byte of value 2, not two zero bytes; the account's
    // address is appended after it.
    Bytes input{2};
    input.insert(input.end(), c.accounts[i].address.begin(), c.accounts[i].address.end());
    // Each element reads {"contract":"<token hex>","input":"02<address hex>"}, with a comma before
    // every element after the first.
    body += std::string(i ? "," : "") + R"({"contract":")" + to_hex(c.token) + R"(","input":")" + to_hex(input) + R"("})";
  }
  body += "]";
  // Later than any window an earlier run of this benchmark started.
  static auto now = node::Clock::now();
  for (auto _ : state) {
    // Because now is static, it keeps advancing across repeated runs rather than restarting from
    // the clock.
    now += std::chrono::seconds(1);
    RequestFacts facts;
    facts.method = "POST";
    facts.path = "queries";
    facts.body = body;
    Response r = route_api(*c.node, facts, now).response;
    // Besides the 200 status, no query in the batch may answer "ok":false.
    require(r.status == 200 && r.body.find("\"ok\":false") == std::string::npos);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Queries25Balances)->Unit(benchmark::kMicrosecond);

// What the 25 queries spend on loading the program alone.
void BM_Load25TokenImages(benchmark::State& state) {
  // The file is read once outside the timing, so the loop measures only vm::load, 25 times per
  // iteration.
  const Bytes program = read_program("token.elf");
  for (auto _ : state) {
    for (std::size_t i = 0; i < kQueries; ++i) {
      auto image = vm::load(program);
      require(image.ok());
      benchmark::DoNotOptimize(image);
    }
  }
}
BENCHMARK(BM_Load25TokenImages)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace l1::api
