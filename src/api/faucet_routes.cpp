// Test coins: served here when this node holds the faucet key, otherwise
// passed on to the peers (after the node lock is released).
#include <memory>
#include <semaphore>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/handlers.h"
#include "crypto/auth_policy.h"
#include "node/faucet.h"
#include "util/hex.h"

namespace l1::api {
namespace {

// Pairs the response with an empty second member; only a grant (below) fills that member, with the
// raw bytes of the coin transaction.
RouteOutcome answer(Response response) { return {std::move(response), std::nullopt}; }

// An IP address as a forwarding header may name it, safe to write into one.
bool is_address_text(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    const bool fits = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' ||
                      c == ':' || c == '[' || c == ']';
    if (!fits) return false;
  }
  return true;
}

RouteOutcome serve(node::NodeState& node, const RouteCall& call, bool direct) {
  if (!node.faucet) {
    // Without the faucet key, a direct call or a genesis that names no faucet address gets 404;
    // only otherwise is a forward built.
    if (direct || !node.genesis.faucet_address) return answer(error_answer(404, "This node does not hold a faucet"));
    RouteOutcome outcome = answer(error_answer(503, "No reachable node holds the faucet"));
    // The forward copies the peers and the body and keeps the incoming passed_on flag. A loopback
    // client's address is left empty, so is_address_text rejects it and no X-Forwarded-For is
    // sent.
    outcome.faucet_forward = FaucetForward{node.peers, Bytes(call.request.body.begin(), call.request.body.end()),
                                           call.request.passed_on,
                                           call.request.client_loopback ? "" : std::string(call.request.client)};
    return outcome;
  }
  // Parsing is done with exceptions off, so a malformed body gives a discarded value that is not
  // an object and ends in 400.
  const nlohmann::json request = nlohmann::json::parse(call.request.body, nullptr, false);
  if (!request.is_object()) return answer(error_answer(400, "Bad request"));
  const auto text = request.find("address");
  if (text == request.end() || !text->is_string()) return answer(error_answer(400, "Bad request"));
  auto to = crypto::parse_address(text->get<std::string>());
  if (!to) return answer(error_answer(400, to.error()));

  const node::FaucetAsker asker{call.request.client, call.request.client_loopback};
  auto granted = node::grant_test_coins(node, *to, asker, call.now);
  // A grant answers with the hex transaction id and hands the raw transaction back as the
  // outcome's second member.
  if (granted) return {json_answer({{"id", to_hex(granted->id)}}), std::move(granted->raw)};
  const std::string wait = std::to_string(granted.error().wait_seconds);
  switch (granted.error().kind) {
    case node::FaucetRefusal::Kind::kAddressTooSoon:
      return answer(error_answer(429, "This address just received test coins. Try again in " + wait + " seconds."));
    case node::FaucetRefusal::Kind::kClientTooSoon:
      return answer(error_answer(429, "You just received test coins. Try again in " + wait + " seconds."));
    // Both kinds fall out of the switch to the shared 503 below.
    case node::FaucetRefusal::Kind::kBudgetSpent:
    case node::FaucetRefusal::Kind::kPoolRefused:
      break;
  }
  return answer(error_answer(503, "The faucet could not send right now. Try again shortly."));
}

}  // namespace

RouteOutcome post_faucet(node::NodeState& node, const RouteCall& call) { return serve(node, call, false); }

RouteOutcome post_faucet_direct(node::NodeState& node, const RouteCall& call) { return serve(node, call, true); }

Response pass_faucet_request_on(FaucetForward forward) {
  // This one static semaphore is shared by every call and caps pass-ons under way at
  // kMaxFaucetPassOns. A call past the cap gets 503 at once instead of waiting.
  static std::counting_semaphore<node::kMaxFaucetPassOns> under_way(node::kMaxFaucetPassOns);
  if (!under_way.try_acquire()) return error_answer(503, "No reachable node holds the faucet");
  // Given back when the pass-on ends, or is dropped by a stopping server.
  std::shared_ptr<void> held(nullptr, [](void*) { under_way.release(); });
  Response waiting;
  // Moving held into the lambda ties the slot to the lambda's lifetime. Copies of the lambda share
  // the one shared_ptr, so release runs once.
  waiting.later = [forward = std::move(forward), held = std::move(held)] { return answer_faucet_forward(forward); };
  return waiting;
}

Response answer_faucet_forward(const FaucetForward& forward) {
  // Every pass-on carries kPassedOnHeader with the value 1.
  std::vector<std::string> headers{std::string(kPassedOnHeader) + ": 1"};
  // The peer holds the asker, not this node, to its per-client rule.
  if (is_address_text(forward.client)) headers.push_back("X-Forwarded-For: " + forward.client);
  // forward.direct_only is the passed_on flag of the request that came in.
  auto answered = node::forward_faucet_request(forward.peers, forward.body, headers, forward.direct_only);
  if (!answered) return error_answer(503, "No reachable node holds the faucet");
  // The peer's status and body are returned unchanged, with the body bytes copied into the string.
  return Response{.content_type = "application/json",
                  .status = answered->status,
                  .body = std::string(reinterpret_cast<const char*>(answered->body.data()), answered->body.size())};
}

}  // namespace l1::api
