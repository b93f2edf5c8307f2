/*
 * Maps API requests to handlers through one ordered constant table. find_route scans kRoutes,
 * matching method and then the pattern segment by segment while collecting up to two "{}"
 * segments. route_api, read_api and changes_state all go through find_route, so they agree on
 * which route a request reaches. Each route holds either a changing or a reading handler, and that
 * choice decides whether it needs the mutable node state; read_api stops the process if handed a
 * changing route.
 */
#include "api/router.h"

#include <array>

#include "api/handlers.h"
#include "util/fatal.h"
#include "util/text.h"

namespace l1::api {
namespace {

struct Route {
  // The handler's type picks the constructor, so each route fills exactly one of change and read.
  constexpr Route(std::string_view m, std::string_view p, Handler h) : method(m), pattern(p), change(h) {}
  constexpr Route(std::string_view m, std::string_view p, ReadHandler h) : method(m), pattern(p), read(h) {}

  std::string_view method;
  // Segments after "/api/" joined by "/"; "{}" stands for any one segment.
  std::string_view pattern;
  // Exactly one of them.
  Handler change = nullptr;
  ReadHandler read = nullptr;
};

// Tried in order; the first route whose method and pattern match answers.
constexpr std::array kRoutes{
    Route{"POST", "tx", post_tx},
    Route{"POST", "tx/relay", post_tx_relay},
    Route{"POST", "block", post_block},
    Route{"POST", "commit", post_commit},
    Route{"POST", "evidence", post_evidence},
    Route{"POST", "consensus", post_consensus},
    Route{"POST", "query", post_query},
    Route{"POST", "queries", post_queries},
    Route{"POST", "faucet", post_faucet},
    Route{"POST", "faucet/direct", post_faucet_direct},

    Route{"GET", "node/stake-proof/{}", get_stake_proof},
    // The explorer.
    Route{"GET", "address/{}/transactions", get_address_transactions},
    Route{"GET", "tx/{}", get_tx_detail},
    Route{"GET", "block/{}", get_block_detail},
    Route{"GET", "search/{}", get_search},
    Route{"GET", "address/{}", get_address},
    Route{"GET", "fees", get_fees},
    Route{"GET", "blocks", get_blocks},
    Route{"GET", "events", get_events},
    Route{"GET", "pending", get_pending},
    Route{"GET", "contracts", get_contracts},
    Route{"GET", "transactions", get_transactions},
    // The node.
    Route{"GET", "node", get_node},
    Route{"GET", "status", get_status},
    Route{"GET", "health", get_health},
    Route{"GET", "genesis", get_genesis},
    Route{"GET", "validators", get_validators},
    Route{"GET", "commit", get_commit},
    Route{"GET", "evidence", get_evidence},
    Route{"GET", "consensus/{}/{}", get_consensus},
    Route{"GET", "sync/checkpoint", get_checkpoint_manifest},
    Route{"GET", "sync/checkpoint/{}/{}", get_checkpoint_chunk},
    Route{"GET", "block/{}/raw", get_raw_block},
    Route{"GET", "txs/{}", get_txs},
    Route{"GET", "proof/{}", get_proof},
    Route{"GET", "light/changes/{}", get_validator_changes},
    Route{"GET", "account/{}", get_account},
    Route{"GET", "receipt/{}", get_receipt},
    Route{"GET", "contract/{}", get_contract},
    Route{"GET", "unbonding/{}", get_unbonding},
    // The exchange indexer.
    Route{"GET", "dex/pair", get_dex_pair},
    Route{"GET", "dex/asset", get_dex_asset},
    Route{"GET", "dex/events", get_dex_events},
    Route{"GET", "dex/totals", get_dex_totals},
    Route{"GET", "dex/latest-block", get_dex_latest_block},
};

// Most "{}" segments a pattern may hold; a pattern with a third never matches.
constexpr std::size_t kMaxParams = 2;

// Matches the path segment by segment, collecting what "{}" stands for.
bool matches(std::string_view pattern, std::string_view path, std::array<std::string_view, kMaxParams>& params,
             std::size_t& count) {
  // Reset because find_route reuses one params array across routes; slots past count may hold
  // leftovers from a failed match.
  count = 0;
  std::size_t p = 0;
  std::size_t q = 0;
  for (;;) {
    const std::size_t pattern_end = pattern.find('/', p);
    const std::size_t path_end = path.find('/', q);
    const std::string_view want = pattern.substr(p, pattern_end - p);
    const std::string_view got = path.substr(q, path_end - q);
    // Example: pattern "block/{}/raw" and path "block/7/raw": "block" matches, "{}" takes "7",
    // "raw" matches, and both end together, so it matches with one parameter.
    if (want == "{}") {
      if (count == kMaxParams) return false;
      params[count++] = got;
    } else if (want != got) {
      return false;
    }
    // Matches only when pattern and path run out on the same segment: "block/7" fails
    // "block/{}/raw", and "node/" fails "node" because of the trailing empty segment.
    if (pattern_end == std::string_view::npos || path_end == std::string_view::npos) {
      return pattern_end == path_end;
    }
    p = pattern_end + 1;
    q = path_end + 1;
  }
}

}  // namespace

// Any parse error, including a value too large, gives nothing.
std::optional<std::uint64_t> parse_path_number(std::string_view text) {
  ParsedNumber n = parse_unsigned(text, UINT64_MAX);
  if (n.error) return std::nullopt;
  return n.value;
}

namespace {

// The first route whose method and pattern match, with the path's parameters.
struct Found {
  const Route* route = nullptr;
  std::array<std::string_view, kMaxParams> params{};
  std::size_t count = 0;
};

// Routes are tried in table order and the first match wins; a failed match can leave partial
// params, which a later success overwrites.
Found find_route(const RequestFacts& request) {
  Found found;
  for (const Route& route : kRoutes) {
    if (route.method != request.method) continue;
    if (!matches(route.pattern, request.path, found.params, found.count)) continue;
    found.route = &route;
    return found;
  }
  return found;
}

}  // namespace

RouteOutcome route_api(node::NodeState& node, const RequestFacts& request, node::Clock::time_point now,
                       PreparedRequest* prepared) {
  const Found found = find_route(request);
  if (found.route == nullptr) return {error_answer(404, "Unknown API path"), std::nullopt};
  // The params span points into found, which lives until the handler returns.
  const RouteCall call{request, std::span<const std::string_view>(found.params.data(), found.count), now, prepared};
  return found.route->change ? found.route->change(node, call) : found.route->read(node, call);
}

// Unknown paths answer false, so they go to read_api, which answers the 404.
bool changes_state(const RequestFacts& request) {
  const Found found = find_route(request);
  return found.route != nullptr && found.route->change != nullptr;
}

RouteOutcome read_api(const node::NodeState& node, const RequestFacts& request, node::Clock::time_point now) {
  const Found found = find_route(request);
  if (found.route == nullptr) return {error_answer(404, "Unknown API path"), std::nullopt};
  if (found.route->read == nullptr) fatal("a changing route reached the readers");
  // Prepared work is never passed on the reading path.
  const RouteCall call{request, std::span<const std::string_view>(found.params.data(), found.count), now, nullptr};
  return found.route->read(node, call);
}

}  // namespace l1::api
