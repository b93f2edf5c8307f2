#include "node/console_line.h"

#include <cstdio>
#include <string>

namespace l1::node {
namespace {

void write_line(std::FILE* stream, std::string_view line) {
  std::string whole(line);
  whole.push_back('\n');
  // A closed terminal must not stop the node: failures are ignored.
  std::fwrite(whole.data(), 1, whole.size(), stream);
  std::fflush(stream);
}

}  // namespace

void print_line(std::string_view line) { write_line(stdout, line); }
void print_error_line(std::string_view line) { write_line(stderr, line); }

}  // namespace l1::node
