// Throw-away accounts and the signing of planned transfers, spread over the
// worker pool before any of them is sent.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "crypto/account_keys.h"
#include "load/plan.h"
#include "util/bytes.h"
#include "util/result.h"

namespace l1::load {

// Single-key accounts from fresh random seeds; the seeds are wiped and never
// leave memory. Fails only when the random source does.
Result<std::vector<crypto::AccountKeys>, std::string> fresh_accounts(std::size_t count);

// A transfer ready to post: its canonical bytes and its id.
struct SignedTx {
  Bytes bytes;
  Hash32 id{};
};

// Signs every planned transfer, out[i] for plan[i]; the founder signs those
// from kFounder. `done` counts finished signatures, for a progress display.
std::vector<SignedTx> sign_transfers(std::span<const PlannedTransfer> plan, std::uint32_t chain_id,
                                     const crypto::AccountKeys& founder,
                                     std::span<const crypto::AccountKeys> accounts, std::atomic<std::size_t>& done);

}  // namespace l1::load
