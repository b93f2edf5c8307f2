// The process-ending stop for unrecoverable disk failures.
#include "node/stop.h"

#include <cstdio>
#include <cstdlib>

namespace l1::node {

void stop_node(std::string_view text) {
  std::fflush(stdout);
  std::fprintf(stderr, "stopping: %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace l1::node
