// The faucet: test coins from the faucet account for any address, at most
// once per address every 30 seconds on a given node; and the way a node
// without the faucet key passes a request on to its peers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crypto/auth_policy.h"
#include "ledger/records/amount.h"
#include "ledger/records/transaction.h"
#include "node/node_state.h"
#include "util/bytes.h"
#include "util/result.h"

namespace l1::node {

inline constexpr ledger::Amount kFaucetGrant = 100'000'000;  // 100 coins
inline constexpr ledger::Amount kFaucetMaxFee = 100'000;
inline constexpr std::chrono::seconds kFaucetSpacing{30};

// Whole seconds the address must still wait before it is served again:
// (30 s minus the time since its grant) rounded down, plus one, while at
// most 30 s have passed; nothing once it may be served.
std::optional<std::uint64_t> faucet_wait_seconds(const NodeState& node, const crypto::Address& to,
                                                 Clock::time_point now);

// The faucet's signed transfer of kFaucetGrant to `to`, with the faucet's
// next nonce counting its transactions waiting in the pool. Needs
// node.faucet.
ledger::Transaction faucet_transfer(const NodeState& node, const crypto::Address& to);

enum class FaucetRefusal : std::uint8_t {
  kTooSoon,     // served less than 30 s ago (see faucet_wait_seconds)
  kPoolRefused  // the pool did not admit the transfer
};

struct FaucetGrant {
  Hash32 id{};
  Bytes raw;  // the transfer as submitted, for the relay
};

// Serves one request on the node that holds the faucet key: the wait rule,
// then the transfer submitted like any posted transaction. Only a grant the
// pool admitted is remembered, and remembering one forgets grants 30 s old
// or more.
Result<FaucetGrant, FaucetRefusal> grant_test_coins(NodeState& node, const crypto::Address& to,
                                                    Clock::time_point now);

// A peer's answer to a passed-on request.
struct ForwardedAnswer {
  std::uint16_t status = 0;
  Bytes body;
};

// Passes a request body on, peer by peer in list order: first to
// "{peer}/api/faucet/direct", then (unless `direct_only`) to
// "{peer}/api/faucet"; the first answer that arrives with a status other
// than 404 is the result. Every request carries `mark_header` ("Name: value")
// so the peer knows it was passed on. Nothing when no peer gave an answer.
// Makes HTTP requests: never call it with the node lock held.
std::optional<ForwardedAnswer> forward_faucet_request(const std::vector<std::string>& peers, ByteSpan body,
                                                      std::string_view mark_header, bool direct_only);

}  // namespace l1::node
