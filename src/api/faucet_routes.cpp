// Test coins: served here when this node holds the faucet key, otherwise
// passed on to the peers (after the node lock is released).
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/handlers.h"
#include "crypto/auth_policy.h"
#include "node/faucet.h"
#include "util/hex.h"

namespace l1::api {
namespace {

RouteOutcome answer(Response response) { return {std::move(response), std::nullopt}; }

RouteOutcome serve(node::NodeState& node, const RouteCall& call, bool direct) {
  if (!node.faucet) {
    if (direct || !node.genesis.faucet_address) return answer(error_answer(404, "This node does not hold a faucet"));
    RouteOutcome outcome = answer(error_answer(503, "No reachable node holds the faucet"));
    outcome.faucet_forward = FaucetForward{node.peers, Bytes(call.request.body.begin(), call.request.body.end()),
                                           call.request.passed_on};
    return outcome;
  }
  const nlohmann::json request = nlohmann::json::parse(call.request.body, nullptr, false);
  if (!request.is_object()) return answer(error_answer(400, "Bad request"));
  const auto text = request.find("address");
  if (text == request.end() || !text->is_string()) return answer(error_answer(400, "Bad request"));
  auto to = crypto::parse_address(text->get<std::string>());
  if (!to) return answer(error_answer(400, to.error()));

  if (auto wait = node::faucet_wait_seconds(node, *to, call.now)) {
    return answer(error_answer(
        429, "This address just received test coins. Try again in " + std::to_string(*wait) + " seconds."));
  }
  auto granted = node::grant_test_coins(node, *to, call.now);
  if (!granted) return answer(error_answer(503, "The faucet could not send right now. Try again shortly."));
  return {json_answer({{"id", to_hex(granted->id)}}), std::move(granted->raw)};
}

}  // namespace

RouteOutcome post_faucet(node::NodeState& node, const RouteCall& call) { return serve(node, call, false); }

RouteOutcome post_faucet_direct(node::NodeState& node, const RouteCall& call) { return serve(node, call, true); }

Response answer_faucet_forward(const FaucetForward& forward) {
  const std::string mark = std::string(kPassedOnHeader) + ": 1";
  auto answered = node::forward_faucet_request(forward.peers, forward.body, mark, forward.direct_only);
  if (!answered) return error_answer(503, "No reachable node holds the faucet");
  return Response{.content_type = "application/json",
                  .status = answered->status,
                  .body = std::string(answered->body.begin(), answered->body.end())};
}

}  // namespace l1::api
