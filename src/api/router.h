// The API's one routing table: method and path after "/api/" to a handler.
// Handlers answer from the node state: those that change it on the state's
// owner, the others under the reader side of the node lock.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/response.h"
#include "api/server.h"
#include "node/driver.h"
#include "node/node_state.h"
#include "node/tx_pool.h"
#include "util/result.h"
#include "util/bytes.h"

namespace l1::api {

// What a handler sees of the request besides the node state.
// A transaction body decoded and checked before the node lock was taken.
using PreparedSubmission = std::optional<Result<node::PreparedTx, node::AdmissionError>>;

// A POST /api/consensus body decoded before the node lock was taken; the
// error is the route's answer.
using PreparedMessages = std::optional<Result<std::vector<node::ReceivedMessage>, Response>>;

// The slow parts of a request, done before the node lock is taken.
struct PreparedRequest {
  PreparedSubmission submission;
  PreparedMessages messages;
};

struct RouteCall {
  const RequestFacts& request;
  std::span<const std::string_view> params;  // the path segments the pattern leaves open, in order
  node::Clock::time_point now;
  PreparedRequest* prepared = nullptr;  // when the caller prepared the request
};

// A faucet request this node cannot serve itself: the caller passes it on
// to the peers once the node lock is released (pass_faucet_request_on).
struct FaucetForward {
  std::vector<std::string> peers;
  Bytes body;
  bool direct_only = false;  // it was passed on to us already
  std::string client;  // who asked, named to the peer; empty for this computer
};

// A response, and what the caller does once the node lock is released: the
// bytes of a submitted transaction for the relay thread, or a faucet request
// to pass on, whose answer then replaces the response.
struct RouteOutcome {
  Response response;
  std::optional<Bytes> relay;
  std::optional<FaucetForward> faucet_forward = std::nullopt;
};

// A route that changes the node state runs on the state's owner; one that
// only reads it runs anywhere under the reader side of the node lock.
using Handler = RouteOutcome (*)(node::NodeState& node, const RouteCall& call);
using ReadHandler = RouteOutcome (*)(const node::NodeState& node, const RouteCall& call);

// Routes one API request; unknown paths and methods answer 404 "Unknown API path".
RouteOutcome route_api(node::NodeState& node, const RequestFacts& request, node::Clock::time_point now,
                       PreparedRequest* prepared = nullptr);

// Whether the request's route changes the node state (route_api runs it on
// the owner) or only reads it (read_api, also for unknown paths).
bool changes_state(const RequestFacts& request);

// Routes a request whose route only reads; a changing route is a caller's
// fault and stops the process.
RouteOutcome read_api(const node::NodeState& node, const RequestFacts& request, node::Clock::time_point now);

// What can be done without the node lock: for POST /api/tx and /api/tx/relay
// decoding, hashing and the witness check (the pool may be read while others
// hold the node lock); for POST /api/consensus decoding the messages.
PreparedRequest prepare_request(const node::TxPool& pool, const RequestFacts& request);

// POST /api/consensus whose messages read (only it prepares messages): they
// are taken out of `prepared` for the owner to handle (node::handle_messages,
// no origin) whenever it gets to them; the answer, {}, does not depend on it,
// so the sender need not wait for the owner.
std::optional<std::vector<node::ReceivedMessage>> take_consensus_messages(PreparedRequest& prepared);

// Passes a faucet request on to the peers and answers with the first
// peer's answer other than 404, or 503 "No reachable node holds the faucet".
// Makes HTTP requests: call it without the node lock.
Response answer_faucet_forward(const FaucetForward& forward);

// The answer to a faucet request passed on: worked out off the HTTP workers,
// at most kMaxFaucetPassOns at once; past that at once 503 "No reachable node
// holds the faucet".
Response pass_faucet_request_on(FaucetForward forward);

// Path numbers: unsigned 64-bit decimal, an optional leading "+", nothing else.
std::optional<std::uint64_t> parse_path_number(std::string_view text);

}  // namespace l1::api
