// The light client on a chain whose validator set changed 100 times (it grows
// to four validators, then their stakes are topped up in turn): following the
// set from the genesis and checking an account at the tip, and the same check
// with the followed set kept. With L1_LIGHT_FIXTURE=FILE it also writes the
// chain's answers as JSON for bench/wallet_wasm_light.mjs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include "../tests/light/light_chain.h"

namespace l1::light {
namespace {

constexpr int kChanges = 100;

struct Fixture {
  testing::LightChain chain;
  Hash32 key{};
  Bytes account;
  state::Proof proof;

  Fixture() {
    for (int i = 0; chain.changes().size() < kChanges; ++i) {
      chain.stake(static_cast<std::uint8_t>(i % 4), testing::LightChain::kStake * (i < 4 ? 3 : 1));
    }
    chain.block();
    key = ledger::account_key(chain.owner().address);
    const auto stored = chain.tip().state().get(key);
    account.assign(stored->begin(), stored->end());
    proof = chain.tip().state().prove(key);
    if (const char* file = std::getenv("L1_LIGHT_FIXTURE")) write(file);
  }

  void write(const char* file) const {
    std::ofstream out(file);
    out << "{\"genesis_hash\":\"" << to_hex(chain.genesis().hash) << "\",\"genesis\":\""
        << to_hex(codec::encode(chain.genesis_start(), "encode")) << "\",\"changes\":[";
    for (std::size_t i = 0; i < chain.changes().size(); ++i) {
      out << (i ? "," : "") << '"' << to_hex(codec::encode(chain.changes()[i], "encode")) << '"';
    }
    out << "],\"address\":\"" << to_hex(chain.owner().address) << "\",\"header\":\""
        << to_hex(chain.tip_header().encode()) << "\",\"commit\":\"" << to_hex(chain.tip_commit().encode())
        << "\",\"proof\":\"" << to_hex(state::encode_proof(proof)) << "\",\"account\":\"" << to_hex(account)
        << "\"}\n";
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void check_tip(const LightClient& client, const Fixture& f) {
  if (!client.verify_header(f.chain.tip_header(), f.chain.tip_commit()) ||
      !LightClient::verify_state(f.chain.tip_header(), f.key, ByteSpan(f.account), f.proof)) {
    std::abort();
  }
}

void BM_FollowFromGenesisAndCheckTip(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    LightClient client = LightClient::start(f.chain.genesis().hash, f.chain.genesis_start()).value();
    for (const SetChange& change : f.chain.changes()) {
      if (!client.apply_change(change)) std::abort();
    }
    check_tip(client, f);
  }
  state.counters["changes"] = static_cast<double>(f.chain.changes().size());
}
BENCHMARK(BM_FollowFromGenesisAndCheckTip)->Unit(benchmark::kMillisecond);

void BM_CheckTipWithKeptSet(benchmark::State& state) {
  const Fixture& f = fixture();
  LightClient followed(f.chain.genesis());
  for (const SetChange& change : f.chain.changes()) {
    if (!followed.apply_change(change)) std::abort();
  }
  const Bytes kept = codec::encode(followed, "encode");
  for (auto _ : state) {
    LightClient client = codec::decode<LightClient>(kept).value();
    check_tip(client, f);
  }
}
BENCHMARK(BM_CheckTipWithKeptSet)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace l1::light
