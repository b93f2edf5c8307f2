/*
 * Prints the message as one line on standard error, flushes it, then aborts.
 */
#include "util/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace l1 {

void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace l1
