// Readiness for load balancers and service managers: cheap, answered from
// figures already at hand.
#include "api/handlers.h"
#include "node/driver.h"
#include "node/metrics.h"

namespace l1::api {

RouteOutcome get_health(const node::NodeState& node, const RouteCall&) {
  const node::ReadinessInputs inputs = node::readiness_inputs(node);
  const std::vector<std::string> reasons = node::readiness_reasons(inputs);
  Response response = json_answer({
      {"ready", reasons.empty()},
      {"reasons", reasons},
      {"height", node.tip.height()},
      {"peers", inputs.peers},
      {"peers_reachable", inputs.peers_reachable},
      {"catch_up_lag", inputs.catch_up_lag},
      {"validator", node::is_validator(node)},
  });
  if (!reasons.empty()) response.status = 503;
  return {std::move(response), std::nullopt};
}

}  // namespace l1::api
