/*
 * Creates random throw-away accounts and signs every planned transfer ahead of the run, both
 * spread over TBB worker threads. The keys from fresh_accounts are what sign_transfers looks up by
 * the plan's account indices. Each parallel task writes only its own output slot, so the results
 * need no lock; the progress counter is the only shared value written.
 */
#include "load/signing.h"

#include <tbb/parallel_for.h>

#include "ledger/records/tx_signing.h"
#include "util/fatal.h"
#include "util/os_random.h"
#include "util/secret.h"

namespace l1::load {

Result<std::vector<crypto::AccountKeys>, std::string> fresh_accounts(std::size_t count) {
  std::vector<crypto::Seed> seeds(count);
  // Fills every seed in one call by viewing the seed array as raw bytes.
  bool random_ok = os_random(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(seeds.data()),
                                                     seeds.size() * sizeof(crypto::Seed)));
  std::vector<crypto::AccountKeys> accounts(count);
  // Keys are derived only when the seeds were really filled, but the seeds are wiped on both paths
  // before returning.
  if (random_ok) {
    tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) { accounts[i] = crypto::account_keys(seeds[i], false); });
  }
  wipe(seeds.data(), seeds.size() * sizeof(crypto::Seed));
  if (!random_ok) return Err{std::string("cannot read random bytes for the accounts")};
  return accounts;
}

std::vector<SignedTx> sign_transfers(std::span<const PlannedTransfer> plan, std::uint32_t chain_id,
                                     const crypto::AccountKeys& founder,
                                     std::span<const crypto::AccountKeys> accounts, std::atomic<std::size_t>& done) {
  std::vector<SignedTx> out(plan.size());
  tbb::parallel_for(std::size_t{0}, plan.size(), [&](std::size_t i) {
    const PlannedTransfer& p = plan[i];
    // Only kFounder selects the founder; any other `from`, and every `to`, is an index into
    // accounts.
    const crypto::AccountKeys& sender = p.from == kFounder ? founder : accounts[p.from];
    ledger::TxBody body;
    body.chain_id = chain_id;
    body.from = sender.address;
    body.nonce = p.nonce;
    body.max_fee = kTransferMaxFee;
    body.action = ledger::Transfer{accounts[p.to].address, p.amount};
    ledger::Transaction tx = ledger::sign_transaction(
        std::move(body), sender, p.reveal ? ledger::RevealPolicy::kYes : ledger::RevealPolicy::kNo);
    // The base fee is the encoded size; kTransferMaxFee is chosen to cover it.
    if (tx.size() > kTransferMaxFee) fatal("load transfer fee");
    // Each task writes only out[i], so no two tasks touch the same slot.
    out[i].bytes = tx.encode();
    out[i].id = tx.id();
    // Relaxed is enough: the count only feeds a progress display and orders nothing else.
    done.fetch_add(1, std::memory_order_relaxed);
  });
  return out;
}

}  // namespace l1::load
