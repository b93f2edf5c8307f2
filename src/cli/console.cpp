/*
 * Each line is written and flushed at once. A failure on standard output ends the process through
 * fatal, while writes to standard error are not checked.
 */
#include "cli/console.h"

#include <cstdio>

#include "util/fatal.h"

namespace l1::cli {

void print_line(std::string_view line) {
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fputc('\n', stdout) == EOF ||
      std::fflush(stdout) != 0) {
    fatal("write stdout");
  }
}

void print_error_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace l1::cli
