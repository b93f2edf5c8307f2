// Transactions in: submission from wallets and peers, and the feed peers
// page through.
#include <utility>

#include "api/handlers.h"
#include "node/submission.h"
#include "util/hex.h"

namespace l1::api {
namespace {

// Views the request body as bytes without copying it, so the span is only valid while
// `call.request` lives.
ByteSpan body_bytes(const RouteCall& call) {
  const std::string_view body = call.request.body;
  return {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()};
}

// A submission prepared earlier by prepare_request is taken out and reset, so it is used at most
// once. A preparation that failed is returned as the error without decoding the body again.
// Without a prepared submission, the raw body is decoded and admitted here.
Result<Hash32, node::AdmissionError> submit(node::NodeState& node, const RouteCall& call) {
  if (call.prepared && call.prepared->submission) {
    auto prepared = std::move(*call.prepared->submission);
    call.prepared->submission.reset();
    if (!prepared) return Err{prepared.error()};
    return node::submit_prepared(node, std::move(*prepared));
  }
  return node::submit_transaction(node, body_bytes(call));
}

}  // namespace

// Only POST requests are prepared. "tx" and "tx/relay" get a submission checked against the pool,
// and "consensus" gets its messages read. Any other method or path returns an empty
// PreparedRequest.
PreparedRequest prepare_request(const node::TxPool& pool, const RequestFacts& request) {
  PreparedRequest prepared;
  if (request.method != "POST") return prepared;
  const ByteSpan raw(reinterpret_cast<const std::uint8_t*>(request.body.data()), request.body.size());
  if (request.path == "tx" || request.path == "tx/relay") prepared.submission = node::prepare_submission(pool, raw);
  if (request.path == "consensus") prepared.messages = read_consensus_body(raw);
  return prepared;
}

// Returns nothing when no messages were prepared or they failed to read. Otherwise it moves them
// out and clears the slot.
std::optional<std::vector<node::ReceivedMessage>> take_consensus_messages(PreparedRequest& prepared) {
  if (!prepared.messages || !*prepared.messages) return std::nullopt;
  std::vector<node::ReceivedMessage> messages = std::move(**prepared.messages);
  prepared.messages.reset();
  return messages;
}

// Admission errors become 400 with their text. On success the outcome also carries a copy of the
// raw body, which post_tx_relay leaves empty.
RouteOutcome post_tx(node::NodeState& node, const RouteCall& call) {
  auto id = submit(node, call);
  if (!id) return {error_answer(400, id.error().text()), std::nullopt};
  const Bytes raw(call.request.body.begin(), call.request.body.end());
  return {json_answer({{"id", to_hex(*id)}}), raw};
}

RouteOutcome post_tx_relay(node::NodeState& node, const RouteCall& call) {
  auto id = submit(node, call);
  if (!id) return {error_answer(400, id.error().text()), std::nullopt};
  return {json_answer({{"id", to_hex(*id)}}), std::nullopt};
}

// A cursor that does not parse as a number gives 400. Otherwise the answer is the feed's page read
// from that cursor, encoded.
RouteOutcome get_txs(const node::NodeState& node, const RouteCall& call) {
  const std::optional<std::uint64_t> cursor = parse_path_number(call.params[0]);
  if (!cursor) return {error_answer(400, "Bad request"), std::nullopt};
  return {encoded_answer(node.feed.read(*cursor)), std::nullopt};
}

}  // namespace l1::api
