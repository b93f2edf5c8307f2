// Runs in the browser's WebAssembly build: batched SHA-256 against the portable code, keys, a
// signed transaction, its hashes and its verification, with nothing but the shared libraries. Then prints, as one JSON line, an
// account proof signed by a four-validator set, as GET /api/proof answers it, for the
// wallet module's tests.
#include <cstdio>
#include <cstring>
#include <string>

#include "crypto/account_keys.h"
#include "crypto/signature.h"
#include "crypto/slhdsa/sha256.h"
#include "ledger/records/account.h"
#include "ledger/records/amount.h"
#include "ledger/records/block.h"
#include "ledger/records/tx_signing.h"
#include "ledger/state/state_keys.h"
#include "state/state_tree.h"
#include "util/hex.h"
#include "validators/commit.h"
#include "validators/vote.h"

using namespace l1;

namespace {

// The header and every vote use this same id, so the commit verifies only for this chain.
constexpr std::uint32_t kChainId = 77;

std::string proof_fixture(const crypto::AccountKeys& holder) {
  std::vector<crypto::AccountKeys> keys;
  validators::ValidatorSet set;
  for (std::uint8_t i = 0; i < 4; ++i) {
    crypto::Seed seed;
    seed.fill(static_cast<std::uint8_t>(40 + i));
    keys.push_back(crypto::account_keys(seed, false));
    // The four entries differ only in their policy. The seeds are filled with 40..43, so the
    // fixture is the same on every run.
    set.validators.push_back({keys.back().policy, 10'000'000'000, 0});
  }
  ledger::Account account{*ledger::parse_amount("123.45"), 3, holder.policy};
  state::StateTree tree;
  Bytes value = account.encode();
  tree.set(ledger::account_key(holder.address), ByteSpan(value));
  // Twenty more leaves give the tree some depth, so the proof is more than a single leaf. Each key
  // differs from the others in its last byte.
  for (int i = 0; i < 20; ++i) {
    Hash32 other{};
    other[0] = static_cast<std::uint8_t>(i * 13);
    other[31] = static_cast<std::uint8_t>(i);
    tree.set(other, ByteSpan(value));
  }
  ledger::Header header;
  header.chain_id = kChainId;
  header.height = 9;
  header.timestamp = 1'700'000'000'000;
  header.proposer = keys[0].address;
  // The root is read only after every set, so the proof taken later from the same tree matches it.
  header.state_root = tree.root();
  std::vector<validators::Vote> votes;
  for (std::uint16_t i = 0; i < 3; ++i) {
    // Validators 0 to 2 sign at round 0 while the fourth stays out. The header's fields must all
    // be final before header.hash() is taken, or the votes sign a different block.
    votes.push_back(validators::sign_vote(kChainId, validators::VoteStep::kPrecommit, header.height, 0, header.hash(),
                                          i, keys[i].keypairs, keys[i].policy));
  }
  // The round passed here matches the votes' round 0.
  validators::Commit commit = validators::build_commit(0, votes, header.hash());
  // Every value except the numbers is hex, so the JSON needs no escaping. The literal height 9
  // must match header.height.
  return std::string("{\"chain_id\":") + std::to_string(kChainId) + ",\"address\":\"" + to_hex(holder.address) +
         "\",\"height\":9,\"header\":\"" + to_hex(header.encode()) + "\",\"commit\":\"" + to_hex(commit.encode()) +
         "\",\"validators\":\"" + to_hex(set.encode()) + "\",\"proof\":\"" +
         to_hex(state::encode_proof(tree.prove(ledger::account_key(holder.address)))) + "\",\"account\":\"" +
         to_hex(value) + "\"}";
}

// The batched SHA-256 entries (four lanes with SIMD128) give what the portable compression gives,
// for every lane count, idle lanes included.
bool batched_sha256_matches() {
  using namespace crypto::slhdsa;
#if defined(__wasm_simd128__)
  // Under a SIMD build, a silent fallback to the portable code counts as a failure.
  if (sha256_backend() != Sha256Backend::kSimd128) return false;
#endif
  // Nine rows exceed the lane count, so counts 1..9 cover full groups, a partial group and idle
  // lanes.
  std::uint8_t data[9][3 * kSha256BlockBytes];
  std::uint32_t x = 12345;
  for (auto& row : data) {
    for (auto& byte : row) {
      // A fixed linear congruential sequence makes the input bytes the same on every run.
      x = x * 1103515245 + 12345;
      byte = static_cast<std::uint8_t>(x >> 16);
    }
  }
  Sha256State start = kSha256Iv;
  // Starting away from the IV catches a backend that ignores the given state.
  start.h[3] ^= 0xdeadbeef;
  const std::uint8_t* blocks[9];
  std::uint8_t got[9][16];
  std::uint8_t* out[9];
  for (int i = 0; i < 9; ++i) {
    blocks[i] = data[i];
    out[i] = got[i];
  }
  for (std::size_t count = 1; count <= 9; ++count) {
    // Only the first block of each row is compressed, and the digest is cut to 16 bytes.
    sha256_last_block_trunc16(start, count, blocks, out);
    for (std::size_t i = 0; i < count; ++i) {
      Sha256State want = start;
      sha256_compress_portable(want, blocks[i], 1);
      std::uint8_t digest[16];
      sha256_digest_bytes(want, digest, 16);
      if (std::memcmp(digest, got[i], 16) != 0) return false;
    }
  }
  for (std::size_t count = 1; count <= kSha256MaxLanes; ++count) {
    for (std::size_t nblocks = 1; nblocks <= 3; ++nblocks) {
      Sha256State states[kSha256MaxLanes];
      for (std::size_t i = 0; i < count; ++i) {
        states[i] = start;
        // Adding i to h[7] gives each lane a distinct state, so swapped lanes are detected.
        states[i].h[7] += static_cast<std::uint32_t>(i);
      }
      sha256_compress_many(count, states, blocks, nblocks);
      for (std::size_t i = 0; i < count; ++i) {
        Sha256State want = start;
        want.h[7] += static_cast<std::uint32_t>(i);
        sha256_compress_portable(want, blocks[i], nblocks);
        if (std::memcmp(want.h, states[i].h, sizeof want.h) != 0) return false;
      }
    }
  }
  return true;
}

}  // namespace

int main() {
  const bool sha_ok = batched_sha256_matches();
  crypto::Seed seed;
  seed.fill(7);
  crypto::AccountKeys keys = crypto::account_keys(seed, true);
  ledger::TxBody body;
  body.chain_id = 1;
  body.from = keys.address;
  body.max_fee = *ledger::parse_amount("0.02");
  body.action = ledger::Transfer{keys.address, 1};
  ledger::Transaction tx = ledger::sign_transaction(body, keys, ledger::RevealPolicy::kYes);
  auto decoded = ledger::Transaction::decode(tx.encode());
  // The transaction must survive an encode/decode round trip, and its signatures must verify
  // against the decoded body's sighash.
  bool ok = decoded.ok() && crypto::verify(keys.policy, decoded->body.sighash(), decoded->witness.sigs);
  // Diagnostics go to stderr so that stdout carries only the single JSON line.
  std::fprintf(stderr, "batched sha256 %d\naddress %s\nsize %zu\nverified %d\n", sha_ok ? 1 : 0,
               to_hex(keys.address).c_str(), tx.size(), ok ? 1 : 0);
  std::printf("%s\n", proof_fixture(crypto::account_keys(seed, false)).c_str());
  // The process exits 0 only when both the SHA-256 comparison and the signature check pass.
  return ok && sha_ok ? 0 : 1;
}
