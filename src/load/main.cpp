// l1-load: loads a node with signed transfers and measures what it admits
// and commits.
#include <string>
#include <vector>

#include "load/load_run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return l1::load::load_main(args);
}
