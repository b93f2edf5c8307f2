/*
 * Serves test-coin requests on the node that holds the faucet key, and passes requests on to peers
 * from a node that lacks it. grant_test_coins checks, in turn, the address's wait, the client's
 * wait (skipped for exempt askers), the one-minute budget, and pool room plus faucet balance. Only
 * then does it sign with faucet_transfer and submit the transfer. The faucet_grants,
 * faucet_clients and faucet_recent records in NodeState change only after the pool admits the
 * transfer. faucet_transfer takes its nonce, and whether to reveal the policy, from the faucet's
 * waiting pool entry when there is one, and otherwise from the tip account.
 */
#include "node/faucet.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "ledger/records/action.h"
#include "ledger/records/tx_signing.h"
#include "ledger/state/account_entries.h"
#include "node/peer_client.h"
#include "node/submission.h"
#include "util/fatal.h"
#include "util/text.h"

namespace l1::node {
namespace {

// Room the pool must have before the faucet signs: a faucet transfer that
// reveals its one-key policy takes a little over 5 KiB.
constexpr std::size_t kFaucetTxRoom = 8'192;

// The wait shown for a grant made at `granted`; nothing once 30 s have passed.
std::optional<std::uint64_t> wait_after(Clock::time_point granted, Clock::time_point now) {
  const Clock::duration elapsed = now - granted;
  // Exactly 30 seconds still counts as too soon.
  if (elapsed > kFaucetSpacing) return std::nullopt;
  const Clock::duration left = kFaucetSpacing - elapsed;
  // Example: a grant made 12.3 s ago leaves 17.7 s, shown as 17 + 1 = 18. At exactly 30 s, 0 is
  // left and 1 is shown.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(left).count()) + 1;
}

template <class Map>
void forget_old(Map& grants, Clock::time_point now) {
  // Drops entries whose grant is 30 s old or more; each map value is the grant time.
  std::erase_if(grants, [&](const auto& grant) { return now - grant.second >= kFaucetSpacing; });
}

// False when the transfer would surely be refused for want of room in the
// pool or of coins in the faucet account: then nothing is signed.
bool faucet_may_send(const NodeState& node) {
  if (!node.pool.has_room(kFaucetTxRoom)) return false;
  const ledger::Account account = ledger::read_account(node.tip.state(), node.faucet->address);
  ledger::Amount pending = 0;
  if (const SenderEntry* waiting = node.pool.sender(node.faucet->address)) pending = waiting->pending_spend;
  // Compares before subtracting, so the difference never goes below zero. Example: a balance of
  // 250'000'000 with 160'000'000 pending leaves 90'000'000, which is under the grant, so the
  // request is refused.
  return pending <= account.balance && account.balance - pending >= kFaucetGrant;
}

}  // namespace

Result<std::optional<std::uint32_t>, std::string> faucet_per_minute_setting() {
  const char* text = std::getenv("L1_FAUCET_PER_MINUTE");
  // Unset gives an empty optional, and the caller falls back to its default.
  if (text == nullptr) return std::optional<std::uint32_t>();
  const ParsedNumber n = parse_unsigned(text, kMaxFaucetPerMinute);
  if (n.error) {
    return Err{"L1_FAUCET_PER_MINUTE must be a whole number up to " + std::to_string(kMaxFaucetPerMinute)};
  }
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(n.value));
}

std::optional<std::uint64_t> faucet_wait_seconds(const NodeState& node, const crypto::Address& to,
                                                 Clock::time_point now) {
  auto found = node.faucet_grants.find(to);
  if (found == node.faucet_grants.end()) return std::nullopt;
  return wait_after(found->second, now);
}

std::string faucet_client_key(std::string_view client) {
  const std::string text(client);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return text;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    char v4[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, v6.s6_addr + 12, v4, sizeof v4);
    return v4;
  }
  // Zeroes the low 64 bits: "2001:db8:1:2:3:4:5:6" becomes "2001:db8:1:2::/64".
  std::memset(v6.s6_addr + 8, 0, 8);
  char prefix[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, &v6, prefix, sizeof prefix);
  return std::string(prefix) + "/64";
}

ledger::Transaction faucet_transfer(const NodeState& node, const crypto::Address& to) {
  // Ends the process through fatal when this node has no faucet key.
  if (!node.faucet) fatal("faucet key missing");
  const NodeKey& faucet = *node.faucet;
  const ledger::Account account = ledger::read_account(node.tip.state(), faucet.address);
  std::uint64_t nonce = account.nonce;
  bool policy_known = account.policy.has_value();
  // A transfer already waiting registers the policy before this one runs.
  if (const SenderEntry* waiting = node.pool.sender(faucet.address)) {
    nonce = waiting->next_nonce;
    // A waiting transfer that carries no policy leaves the policy still to be revealed.
    policy_known = waiting->policy != nullptr;
  }
  ledger::TxBody body;
  body.chain_id = node.tip.chain_id();
  body.from = faucet.address;
  body.nonce = nonce;
  body.max_fee = kFaucetMaxFee;
  body.action = ledger::Transfer{to, kFaucetGrant};
  ledger::Witness witness = ledger::sign_witness(body, *faucet.keypairs, faucet.policy,
                                                 policy_known ? ledger::RevealPolicy::kNo : ledger::RevealPolicy::kYes);
  return {std::move(body), std::move(witness)};
}

Result<FaucetGrant, FaucetRefusal> grant_test_coins(NodeState& node, const crypto::Address& to,
                                                    const FaucetAsker& asker, Clock::time_point now) {
  using Kind = FaucetRefusal::Kind;
  if (!node.faucet) fatal("faucet key missing");
  if (auto wait = faucet_wait_seconds(node, to, now)) return Err{FaucetRefusal{Kind::kAddressTooSoon, *wait}};
  std::string client;
  if (!asker.exempt) {
    client = faucet_client_key(asker.client);
    auto found = node.faucet_clients.find(client);
    if (found != node.faucet_clients.end()) {
      if (auto wait = wait_after(found->second, now)) return Err{FaucetRefusal{Kind::kClientTooSoon, *wait}};
    }
  }
  // faucet_recent is in time order, because each push uses now, so old entries are popped from the
  // front. A per-minute setting of 0 refuses every request as kBudgetSpent.
  while (!node.faucet_recent.empty() && now - node.faucet_recent.front() >= kFaucetBudgetWindow) {
    node.faucet_recent.pop_front();
  }
  if (node.faucet_recent.size() >= node.faucet_per_minute) return Err{FaucetRefusal{Kind::kBudgetSpent}};
  if (!faucet_may_send(node)) return Err{FaucetRefusal{Kind::kPoolRefused}};

  // The encoded bytes are returned with the id, so the relay sends exactly what was submitted.
  Bytes raw = faucet_transfer(node, to).encode();
  auto id = submit_transaction(node, raw);
  if (!id) return Err{FaucetRefusal{Kind::kPoolRefused}};
  // Stale grants are swept only when a new one is stored.
  forget_old(node.faucet_grants, now);
  node.faucet_grants[to] = now;
  if (!asker.exempt) {
    forget_old(node.faucet_clients, now);
    node.faucet_clients[std::move(client)] = now;
  }
  node.faucet_recent.push_back(now);
  return FaucetGrant{*id, std::move(raw)};
}

std::optional<ForwardedAnswer> forward_faucet_request(const std::vector<std::string>& peers, ByteSpan body,
                                                      std::span<const std::string> headers, bool direct_only) {
  PeerClient client;
  for (const std::string& peer : peers) {
    for (const char* path : {"/api/faucet/direct", "/api/faucet"}) {
      // With direct_only, the plain path is skipped.
      if (direct_only && std::string_view(path) == "/api/faucet") break;
      auto reply = client.post(peer + path, "application/json", body, headers);
      // A 404 or a failed request moves on to the next path or peer.
      if (reply && reply->status != 404) return ForwardedAnswer{reply->status, std::move(reply->body)};
    }
  }
  return std::nullopt;
}

}  // namespace l1::node
