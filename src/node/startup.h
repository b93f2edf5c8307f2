// Turning a data folder into a node state: peers, genesis (from the folder,
// a given file or the peers), keys, the two logs under the folder lock, the
// replayed chain and the resumed height.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "node/node_options.h"
#include "node/node_state.h"
#include "util/result.h"

namespace l1::node {

// Each entry trimmed of surrounding white space and then of trailing "/";
// empty entries and "#" comments dropped; consecutive duplicates removed.
std::vector<std::string> clean_peer_list(const std::vector<std::string>& entries);

// The node's peers: the command line's, then peers.txt's (missing = none).
std::vector<std::string> read_peer_list(const NodeOptions& options);

// Everything before the threads start; errors are the texts the user sees.
Result<std::unique_ptr<NodeState>, std::string> open_data_folder(const NodeOptions& options);

}  // namespace l1::node
