// Getting the founder's funding transfers committed before the run starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "load/node_client.h"
#include "load/signing.h"
#include "util/result.h"

namespace l1::load {

// Posts the founder's transfers in nonce order (waiting while the pool is
// full), then polls until the last one has a receipt: one sender's
// transfers commit in nonce order, so that one comes last. The result is the
// height of its block; an error when the node refuses one, a receipt says it
// failed, or `limit` passes first.
Result<std::uint64_t, std::string> fund_accounts(NodeClient& client, std::span<const SignedTx> funding,
                                                 std::chrono::seconds limit);

}  // namespace l1::load
