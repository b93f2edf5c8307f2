// Read-only contract queries: one at a time or in batches of up to 25, all
// under the node's query window.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/handlers.h"
#include "api/receipt_json.h"
#include "crypto/auth_policy.h"
#include "ledger/execution/contract.h"
#include "util/hex.h"
#include "util/text.h"

namespace l1::api {
namespace {

// Largest batch post_queries accepts: 26 well-formed entries are refused with 400 before the query
// window is charged anything.
constexpr std::size_t kMaxBatch = 25;

// Query routes never hand bytes to the relay, so the second member is always empty.
RouteOutcome answer(Response response) { return {std::move(response), std::nullopt}; }

Response too_many() { return error_answer(429, "Too many queries right now. Try again in a moment."); }

// A query as posted: the texts are checked only when it runs.
struct QueryRequest {
  std::string contract;
  std::string input;
  std::optional<std::string> caller;
};

// Needs an object with string "contract" and "input"; other members are ignored, and "caller" may
// be absent or null, but any other non-string caller makes the whole entry unreadable.
std::optional<QueryRequest> read_request(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto contract = value.find("contract");
  auto input = value.find("input");
  if (contract == value.end() || !contract->is_string() || input == value.end() || !input->is_string()) {
    return std::nullopt;
  }
  QueryRequest request{contract->get<std::string>(), input->get<std::string>(), std::nullopt};
  if (auto caller = value.find("caller"); caller != value.end() && !caller->is_null()) {
    if (!caller->is_string()) return std::nullopt;
    request.caller = caller->get<std::string>();
  }
  return request;
}

// Parses with exceptions off: malformed text yields a discarded value, which is neither object nor
// array, so both routes turn it into 400 "Bad request".
nlohmann::json parse_body(std::string_view body) {
  return nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
}

// The text goes through trim_unicode before hex decoding; nothing back means it is not hex.
std::optional<Bytes> input_bytes(std::string_view text) { return from_hex(trim_unicode(text)); }

// Runs against the tip's state, height and timestamp; the receipt's JSON form carries the failure
// message when the call fails.
nlohmann::json run_query(const node::NodeState& node, const crypto::Address& caller, const crypto::Address& contract,
                         const Bytes& input) {
  return receipt_json(
      ledger::query(node.tip.state(), node.tip.height(), node.tip.timestamp(), caller, contract, input));
}

}  // namespace

RouteOutcome post_query(const node::NodeState& node, const RouteCall& call) {
  // One unit is charged before the body is parsed, so malformed requests also use up the window.
  if (!node.query_window.admit(call.now, 1)) return answer(too_many());
  const std::optional<QueryRequest> request = read_request(parse_body(call.request.body));
  if (!request) return answer(error_answer(400, "Bad request"));
  auto contract = crypto::parse_address(request->contract);
  if (!contract) return answer(error_answer(400, contract.error()));
  // With no caller given, the query runs as the default-constructed address.
  crypto::Address caller{};
  if (request->caller) {
    auto parsed = crypto::parse_address(*request->caller);
    if (!parsed) return answer(error_answer(400, parsed.error()));
    caller = *parsed;
  }
  const std::optional<Bytes> input = input_bytes(request->input);
  if (!input) return answer(error_answer(400, "Input must be hex"));
  return answer(json_answer(run_query(node, caller, *contract, *input)));
}

RouteOutcome post_queries(const node::NodeState& node, const RouteCall& call) {
  const nlohmann::json body = parse_body(call.request.body);
  if (!body.is_array()) return answer(error_answer(400, "Bad request"));
  std::vector<QueryRequest> requests;
  for (const nlohmann::json& entry : body) {
    std::optional<QueryRequest> request = read_request(entry);
    if (!request) return answer(error_answer(400, "Bad request"));
    requests.push_back(std::move(*request));
  }
  if (requests.empty() || requests.size() > kMaxBatch) {
    return answer(error_answer(400, "Send between 1 and " + std::to_string(kMaxBatch) + " queries"));
  }
  // Charged only after shape and size checks pass, and for the whole batch at once: 25 entries
  // need room for 25, or none run.
  if (!node.query_window.admit(call.now, static_cast<std::uint32_t>(requests.size()))) return answer(too_many());

  // Every entry is checked before any runs: one bad entry answers nothing.
  std::vector<std::pair<crypto::Address, Bytes>> queries;
  for (const QueryRequest& request : requests) {
    auto contract = crypto::parse_address(request.contract);
    std::optional<Bytes> input = input_bytes(request.input);
    if (!contract || !input) return answer(error_answer(400, "Each query needs a contract address and hex input"));
    queries.emplace_back(*contract, std::move(*input));
  }
  nlohmann::json receipts = nlohmann::json::array();
  // Receipts follow entry order; each batched query runs as the default address.
  for (const auto& [contract, input] : queries) receipts.push_back(run_query(node, crypto::Address{}, contract, input));
  return answer(json_answer(receipts));
}

}  // namespace l1::api
