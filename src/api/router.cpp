#include "api/router.h"

#include <array>

#include "api/handlers.h"
#include "util/text.h"

namespace l1::api {
namespace {

// The seam for routes whose handlers are not part of this build yet: they
// say so instead of pretending to answer.
RouteOutcome not_built_yet(node::NodeState&, const RouteCall&) {
  return {error_answer(501, "This node does not serve this request yet"), std::nullopt};
}

struct Route {
  std::string_view method;
  // Segments after "/api/" joined by "/"; "{}" stands for any one segment.
  std::string_view pattern;
  Handler handler;
};

// Tried in order; the first route whose method and pattern match answers.
constexpr std::array kRoutes{
    Route{"POST", "tx", post_tx},
    Route{"POST", "tx/relay", post_tx_relay},
    Route{"POST", "block", post_block},
    Route{"POST", "commit", post_commit},
    Route{"POST", "evidence", post_evidence},
    Route{"POST", "consensus", post_consensus},
    Route{"POST", "query", not_built_yet},
    Route{"POST", "queries", not_built_yet},
    Route{"POST", "faucet", post_faucet},
    Route{"POST", "faucet/direct", post_faucet_direct},

    Route{"GET", "node/stake-proof/{}", not_built_yet},
    // The explorer.
    Route{"GET", "address/{}/transactions", not_built_yet},
    Route{"GET", "tx/{}", not_built_yet},
    Route{"GET", "block/{}", not_built_yet},
    Route{"GET", "search/{}", not_built_yet},
    Route{"GET", "address/{}", not_built_yet},
    Route{"GET", "fees", not_built_yet},
    Route{"GET", "blocks", not_built_yet},
    Route{"GET", "events", not_built_yet},
    Route{"GET", "pending", not_built_yet},
    Route{"GET", "contracts", not_built_yet},
    Route{"GET", "transactions", not_built_yet},
    // The node.
    Route{"GET", "node", not_built_yet},
    Route{"GET", "status", get_status},
    Route{"GET", "genesis", get_genesis},
    Route{"GET", "validators", not_built_yet},
    Route{"GET", "commit", get_commit},
    Route{"GET", "evidence", get_evidence},
    Route{"GET", "consensus/{}/{}", get_consensus},
    Route{"GET", "block/{}/raw", get_raw_block},
    Route{"GET", "txs/{}", get_txs},
    Route{"GET", "proof/{}", not_built_yet},
    Route{"GET", "account/{}", get_account},
    Route{"GET", "receipt/{}", get_receipt},
    Route{"GET", "contract/{}", not_built_yet},
    Route{"GET", "unbonding/{}", not_built_yet},
    // The exchange indexer.
    Route{"GET", "dex/pair", not_built_yet},
    Route{"GET", "dex/asset", not_built_yet},
    Route{"GET", "dex/events", not_built_yet},
    Route{"GET", "dex/totals", not_built_yet},
    Route{"GET", "dex/latest-block", not_built_yet},
};

constexpr std::size_t kMaxParams = 2;

// Matches the path segment by segment, collecting what "{}" stands for.
bool matches(std::string_view pattern, std::string_view path, std::array<std::string_view, kMaxParams>& params,
             std::size_t& count) {
  count = 0;
  std::size_t p = 0;
  std::size_t q = 0;
  for (;;) {
    const std::size_t pattern_end = pattern.find('/', p);
    const std::size_t path_end = path.find('/', q);
    const std::string_view want = pattern.substr(p, pattern_end - p);
    const std::string_view got = path.substr(q, path_end - q);
    if (want == "{}") {
      if (count == kMaxParams) return false;
      params[count++] = got;
    } else if (want != got) {
      return false;
    }
    if (pattern_end == std::string_view::npos || path_end == std::string_view::npos) {
      return pattern_end == path_end;
    }
    p = pattern_end + 1;
    q = path_end + 1;
  }
}

}  // namespace

std::optional<std::uint64_t> parse_path_number(std::string_view text) {
  ParsedNumber n = parse_unsigned(text, UINT64_MAX);
  if (n.error) return std::nullopt;
  return n.value;
}

RouteOutcome route_api(node::NodeState& node, const RequestFacts& request, node::Clock::time_point now,
                       PreparedSubmission* prepared) {
  std::array<std::string_view, kMaxParams> params{};
  std::size_t count = 0;
  for (const Route& route : kRoutes) {
    if (route.method != request.method) continue;
    if (!matches(route.pattern, request.path, params, count)) continue;
    const RouteCall call{request, std::span<const std::string_view>(params.data(), count), now, prepared};
    return route.handler(node, call);
  }
  return {error_answer(404, "Unknown API path"), std::nullopt};
}

}  // namespace l1::api
