// The routes through which nodes exchange blocks, certificates, evidence and
// consensus messages, all in the canonical encoding.
#include <algorithm>
#include <string>

#include "api/handlers.h"
#include "codec/encoding.h"
#include "node/chain_store.h"
#include "node/driver.h"
#include "node/exchange_bodies.h"

namespace l1::api {
namespace {

// Wraps the response with an empty second member.
RouteOutcome answer(Response response) { return {std::move(response), std::nullopt}; }

// This views the body's characters as bytes without copying, so the span is valid only while
// call.request lives.
ByteSpan body_bytes(const RouteCall& call) {
  const std::string_view body = call.request.body;
  return {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()};
}

}  // namespace

RouteOutcome get_raw_block(const node::NodeState& node, const RouteCall& call) {
  const std::optional<std::uint64_t> height = parse_path_number(call.params[0]);
  if (!height) return answer(error_answer(400, "Block height must be a number"));
  auto payload = node.block_log.read(*height);
  // Read failures keep the status and message that block_log gives.
  if (!payload) return answer(error_answer(payload.error().status, payload.error().message));
  return answer(encoded_answer(std::move(*payload)));
}

RouteOutcome get_commit(const node::NodeState& node, const RouteCall&) {
  // The answer is 404 until a tip commit exists. After that it sends the tip's height together
  // with its commit.
  if (!node.tip_commit) return answer(error_answer(404, "No blocks yet"));
  const node::CertifiedHeight body{node.tip_commit->header.height, node.tip_commit->commit};
  return answer(encoded_answer(codec::encode(body, "encode commit")));
}

RouteOutcome get_evidence(const node::NodeState& node, const RouteCall&) {
  return answer(encoded_answer(codec::encode(node.evidence, "encode evidence")));
}

RouteOutcome get_consensus(const node::NodeState& node, const RouteCall& call) {
  const std::optional<std::uint64_t> height = parse_path_number(call.params[0]);
  const std::optional<std::uint64_t> from = parse_path_number(call.params[1]);
  if (!height || !from) return answer(error_answer(400, "Bad consensus request"));
  // Only a request for the height just after the tip starts at `from`, clamped to the outbox size;
  // any other height starts at the outbox size. Example: with the tip at 10 and five queued
  // messages, height 11 from 3 starts at 3, height 11 from 9 starts at 5, and height 12 starts at
  // 5.
  const std::size_t first = *height == node.tip.height() + 1 ? std::min<std::uint64_t>(*from, node.outbox.size())
                                                             : node.outbox.size();
  Bytes list = node::encode_outbox(node.outbox, first);
  return answer(encoded_answer(std::move(list)));
}

RouteOutcome post_block(node::NodeState& node, const RouteCall& call) {
  auto height = node::accept_block_bytes(node, body_bytes(call), call.now);
  // accept_block_bytes gives the accepted height or error text, and the error text becomes a 400.
  if (!height) return answer(error_answer(400, height.error()));
  return answer(json_answer({{"height", *height}}));
}

RouteOutcome post_commit(node::NodeState& node, const RouteCall& call) {
  auto body = codec::decode<node::CertifiedHeight>(body_bytes(call));
  if (!body) return answer(error_answer(400, "Commit is not readable"));
  node::handle_commit(node, body->height, body->commit);
  return answer(json_answer(nlohmann::json::object()));
}

RouteOutcome post_evidence(node::NodeState& node, const RouteCall& call) {
  auto list = codec::decode<node::EvidenceList>(body_bytes(call));
  if (!list) return answer(error_answer(400, "Evidence is not readable"));
  // At most kMaxPendingEvidence entries from one body are recorded, and the rest are ignored.
  const std::size_t n = std::min(list->size(), node::kMaxPendingEvidence);
  for (std::size_t i = 0; i < n; ++i) node::record_evidence(node, (*list)[i]);
  return answer(json_answer(nlohmann::json::object()));
}

Result<std::vector<node::ReceivedMessage>, Response> read_consensus_body(ByteSpan body) {
  auto list = codec::decode<node::MessageList>(body);
  // A decode failure is returned as a ready 400 Response inside Err; read_messages' result passes
  // through unchanged.
  if (!list) return Err{error_answer(400, "Messages are not readable")};
  return node::read_messages(std::move(*list));
}

RouteOutcome post_consensus(node::NodeState& node, const RouteCall& call) {
  PreparedMessages read;
  // Messages already decoded into call.prepared are taken and reset so they are not used twice;
  // otherwise the body is decoded here. Either way a decode error goes back as its own response.
  if (call.prepared && call.prepared->messages) {
    read = std::move(call.prepared->messages);
    call.prepared->messages.reset();
  } else {
    read = read_consensus_body(body_bytes(call));
  }
  if (!*read) return answer((*read).error());
  node::handle_messages(node, **read, std::nullopt, call.now);
  return answer(json_answer(nlohmann::json::object()));
}

}  // namespace l1::api
