// The browser wallet's three costly operations, natively, for comparison with its
// WebAssembly module: signing a transfer with one key and with two, and checking an account
// proof signed by four validators (decoding included, as the module does it).
#include <benchmark/benchmark.h>

#include "codec/encoding.h"
#include "crypto/account_keys.h"
#include "ledger/records/account.h"
#include "ledger/records/block.h"
#include "ledger/records/tx_signing.h"
#include "ledger/state/state_keys.h"
#include "state/proof.h"
#include "state/state_tree.h"
#include "validators/commit.h"
#include "validators/vote.h"

namespace {

using namespace l1;

// Fixed seed, so every run signs with the same keys; st.range(0) chooses hybrid keys, and the
// timed loop includes encoding the signed transaction.
void BM_WalletSignTransfer(benchmark::State& st) {
  crypto::Seed seed;
  seed.fill(5);
  crypto::AccountKeys keys = crypto::account_keys(seed, st.range(0) != 0);
  ledger::TxBody body;
  body.chain_id = 1;
  body.from = keys.address;
  body.max_fee = 12'000;
  body.action = ledger::Transfer{keys.address, 1'000'000};
  for (auto _ : st) {
    benchmark::DoNotOptimize(ledger::sign_transaction(body, keys, ledger::RevealPolicy::kNo).encode());
  }
}
// Two runs: hybrid=0 and hybrid=1.
BENCHMARK(BM_WalletSignTransfer)->ArgName("hybrid")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Set-up is untimed: four validators from seeds 40 to 43 with equal stake, the holder's account
// under keys[0], and 20 more entries so the proof carries siblings.
void BM_WalletCheckProof(benchmark::State& st) {
  constexpr std::uint32_t kChain = 77;
  std::vector<crypto::AccountKeys> keys;
  validators::ValidatorSet set;
  for (std::uint8_t i = 0; i < 4; ++i) {
    crypto::Seed seed;
    seed.fill(static_cast<std::uint8_t>(40 + i));
    keys.push_back(crypto::account_keys(seed, false));
    set.validators.push_back({keys.back().policy, 10'000'000'000, 0});
  }
  const crypto::Address holder = keys[0].address;
  ledger::Account account{123'450'000, 3, keys[0].policy};
  Bytes value = account.encode();
  state::StateTree tree;
  tree.set(ledger::account_key(holder), ByteSpan(value));
  for (int i = 0; i < 20; ++i) {
    Hash32 other{};
    // First bytes 0, 13, 26, ..., 247 for i = 0 to 19, so the 20 keys differ from one another.
    other[0] = static_cast<std::uint8_t>(i * 13);
    tree.set(other, ByteSpan(value));
  }
  ledger::Header header;
  header.chain_id = kChain;
  header.height = 9;
  header.state_root = tree.root();
  std::vector<validators::Vote> votes;
  // Precommits only from validators 0, 1 and 2, three of the four, all on this header's hash at
  // height 9, round 0.
  for (std::uint16_t i = 0; i < 3; ++i) {
    votes.push_back(validators::sign_vote(kChain, validators::VoteStep::kPrecommit, 9, 0, header.hash(), i,
                                          keys[i].keypairs, keys[i].policy));
  }
  const Bytes header_bytes = header.encode();
  const Bytes commit_bytes = validators::build_commit(0, votes, header.hash()).encode();
  const Bytes set_bytes = set.encode();
  const Bytes proof_bytes = state::encode_proof(tree.prove(ledger::account_key(holder)));
  // Each iteration decodes the header, commit, set and proof from bytes, then checks the commit
  // against the set and the account value against the header's state root.
  for (auto _ : st) {
    auto h = codec::decode<ledger::Header>(header_bytes);
    auto c = codec::decode<validators::Commit>(commit_bytes);
    auto s = codec::decode<validators::ValidatorSet>(set_bytes);
    auto p = state::decode_proof(proof_bytes);
    bool ok = validators::verify_commit(*s, kChain, h->height, h->hash(), *c) &&
              state::verify_proof(h->state_root, ledger::account_key(holder), ByteSpan(value), *p);
    // Either check failing marks the run as wrong instead of reporting its time.
    if (!ok) st.SkipWithError("the proof does not check");
  }
}
BENCHMARK(BM_WalletCheckProof)->Unit(benchmark::kMillisecond);

}  // namespace
