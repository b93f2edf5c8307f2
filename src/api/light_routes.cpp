// The validator-set changes a light client follows from the genesis: one
// entry per block after which the set changed, in height order, a bounded
// number per answer.
#include <nlohmann/json.hpp>

#include "api/handlers.h"
#include "util/hex.h"

namespace l1::api {
namespace {

// An answer stays well below what a browser parses at once; at least one
// entry goes out whatever its size.
constexpr std::size_t kMaxChanges = 32;
constexpr std::size_t kMaxBytes = 1 << 20;

}  // namespace

RouteOutcome get_validator_changes(const node::NodeState& node, const RouteCall& call) {
  const std::optional<std::uint64_t> after = parse_path_number(call.params[0]);
  if (!after) return {error_answer(400, "Block height must be a number"), std::nullopt};
  const node::ValidatorChanges& changes = node.validator_changes;
  const auto& entries = changes.entries();
  nlohmann::json list = nlohmann::json::array();
  std::size_t i = changes.first_after(*after);
  std::size_t bytes = 0;
  for (; i < entries.size() && list.size() < kMaxChanges; ++i) {
    if (!list.empty() && bytes + entries[i].change.size() > kMaxBytes) break;
    bytes += entries[i].change.size();
    list.push_back({{"height", entries[i].height}, {"change", to_hex(entries[i].change)}});
  }
  nlohmann::json out{
      {"genesis_hash", to_hex(changes.genesis_hash())},
      {"height", node.tip.height()},
      {"changes", std::move(list)},
      {"more", i < entries.size()},
  };
  // The genesis itself only for a client that starts there.
  if (*after == 0) out["genesis"] = to_hex(changes.genesis_start());
  return {json_answer(out), std::nullopt};
}

}  // namespace l1::api
