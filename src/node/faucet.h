// The faucet: test coins from the faucet account for any address, at most
// once per address and once per asking client every 30 seconds, and at most
// a set number of grants a minute on a given node; and the way a node
// without the faucet key passes a request on to its peers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
inline constexpr std::chrono::seconds kFaucetBudgetWindow{60};
inline constexpr std::uint32_t kMaxFaucetPerMinute = 100'000;
// Pass-ons that may wait on peers at once; each can take 40 s per peer.
// Past it a faucet request is answered at once.
inline constexpr std::size_t kMaxFaucetPassOns = 4;

// The grants per minute from L1_FAUCET_PER_MINUTE (0 to kMaxFaucetPerMinute),
// or the node state's default when it is not set.
Result<std::optional<std::uint32_t>, std::string> faucet_per_minute_setting();

// Whole seconds the address must still wait before it is served again:
// (30 s minus the time since its grant) rounded down, plus one, while at
// most 30 s have passed; nothing once it may be served.
std::optional<std::uint64_t> faucet_wait_seconds(const NodeState& node, const crypto::Address& to,
                                                 Clock::time_point now);

// The faucet's signed transfer of kFaucetGrant to `to`, with the faucet's
// next nonce counting its transactions waiting in the pool. Needs
// node.faucet.
ledger::Transaction faucet_transfer(const NodeState& node, const crypto::Address& to);

// Who asked, as the server saw it: the first forwarded address or the
// socket's; a client on this computer (`exempt`) is not held to the
// per-client rule, so a wallet beside the node and tests keep working.
struct FaucetAsker {
  std::string_view client;
  bool exempt = false;
};

// The name the per-client rule keeps a client under: an IPv6 address by its
// /64 (what one household or server is usually given), an IPv4-mapped one as
// IPv4, anything else as written.
std::string faucet_client_key(std::string_view client);

struct FaucetRefusal {
  enum class Kind : std::uint8_t {
    kAddressTooSoon,  // the address was served less than 30 s ago
    kClientTooSoon,   // the asking client was
    kBudgetSpent,     // the minute's grants are given out
    kPoolRefused      // the pool has no room or the faucet cannot pay
  };
  Kind kind = Kind::kPoolRefused;
  std::uint64_t wait_seconds = 0;  // for the two too-soon kinds
};

struct FaucetGrant {
  Hash32 id{};
  Bytes raw;  // the transfer as submitted, for the relay
};

// Serves one request on the node that holds the faucet key: the rules in
// the order of FaucetRefusal, then the transfer submitted like any posted
// transaction. Nothing is signed for a request the rules or the pool's
// room or the faucet's balance refuse. Only a grant the pool admitted is
// remembered, and remembering one forgets grants 30 s old or more.
Result<FaucetGrant, FaucetRefusal> grant_test_coins(NodeState& node, const crypto::Address& to,
                                                    const FaucetAsker& asker, Clock::time_point now);

// A peer's answer to a passed-on request.
struct ForwardedAnswer {
  std::uint16_t status = 0;
  Bytes body;
};

// Passes a request body on, peer by peer in list order: first to
// "{peer}/api/faucet/direct", then (unless `direct_only`) to
// "{peer}/api/faucet"; the first answer that arrives with a status other
// than 404 is the result. Every request carries the header lines given
// ("Name: value"). Nothing when no peer gave an answer.
// Makes HTTP requests: never call it with the node lock held.
std::optional<ForwardedAnswer> forward_faucet_request(const std::vector<std::string>& peers, ByteSpan body,
                                                      std::span<const std::string> headers, bool direct_only);

}  // namespace l1::node
