#include "node/faucet.h"

#include <utility>

#include "ledger/records/action.h"
#include "ledger/records/tx_signing.h"
#include "ledger/state/account_entries.h"
#include "node/peer_client.h"
#include "node/submission.h"
#include "util/fatal.h"

namespace l1::node {

std::optional<std::uint64_t> faucet_wait_seconds(const NodeState& node, const crypto::Address& to,
                                                 Clock::time_point now) {
  auto found = node.faucet_grants.find(to);
  if (found == node.faucet_grants.end()) return std::nullopt;
  const Clock::duration elapsed = now - found->second;
  // Exactly 30 seconds still counts as too soon.
  if (elapsed > kFaucetSpacing) return std::nullopt;
  const Clock::duration left = kFaucetSpacing - elapsed;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(left).count()) + 1;
}

ledger::Transaction faucet_transfer(const NodeState& node, const crypto::Address& to) {
  if (!node.faucet) fatal("faucet key missing");
  const NodeKey& faucet = *node.faucet;
  const ledger::Account account = ledger::read_account(node.tip.state(), faucet.address);
  std::uint64_t nonce = account.nonce;
  bool policy_known = account.policy.has_value();
  // A transfer already waiting registers the policy before this one runs.
  if (const SenderEntry* waiting = node.pool.sender(faucet.address)) {
    nonce = waiting->next_nonce;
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
                                                    Clock::time_point now) {
  if (faucet_wait_seconds(node, to, now)) return Err{FaucetRefusal::kTooSoon};
  Bytes raw = faucet_transfer(node, to).encode();
  auto id = submit_transaction(node, raw);
  if (!id) return Err{FaucetRefusal::kPoolRefused};
  std::erase_if(node.faucet_grants, [&](const auto& grant) { return now - grant.second >= kFaucetSpacing; });
  node.faucet_grants[to] = now;
  return FaucetGrant{*id, std::move(raw)};
}

std::optional<ForwardedAnswer> forward_faucet_request(const std::vector<std::string>& peers, ByteSpan body,
                                                      std::string_view mark_header, bool direct_only) {
  PeerClient client;
  for (const std::string& peer : peers) {
    for (const char* path : {"/api/faucet/direct", "/api/faucet"}) {
      if (direct_only && std::string_view(path) == "/api/faucet") break;
      auto reply = client.post(peer + path, "application/json", body, mark_header);
      if (reply && reply->status != 404) return ForwardedAnswer{reply->status, std::move(reply->body)};
    }
  }
  return std::nullopt;
}

}  // namespace l1::node
