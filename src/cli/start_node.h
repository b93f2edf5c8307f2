// Node start: opens the data folder, says where the node can be reached,
// and runs its threads until the process ends.
#pragma once

#include <string>

#include "util/result.h"

#include "node/node_options.h"

namespace l1::cli {

// How the node's port is served beyond what NodeOptions says.
struct ServeOptions {
  // HTTPS beside plain HTTP on the same port, with the certificate kept in the data folder.
  bool https = false;
};

// Answers the error text when start-up fails; does not return while the
// node runs.
Result<void, std::string> start_node(const node::NodeOptions& options, const ServeOptions& serve = {});

}  // namespace l1::cli
