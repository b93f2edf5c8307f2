/*
 * Reads L1_FAULT_POINT once, on the first call, into a static name and pass number. Passes through
 * the armed point are counted in an atomic shared by all threads, so the n-th pass reports true
 * exactly once. Example: "durable-write-torn:3" fires on the third pass. A missing or unparsable
 * count leaves pass 1, and a value with no colon is all name.
 */
#include "node/fault_point.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "util/text.h"

namespace l1::node {
namespace {

struct Armed {
  std::string name;
  std::uint64_t pass = 1;
};

const Armed& armed() {
  static const Armed point = [] {
    Armed a;
    const char* env = std::getenv("L1_FAULT_POINT");
    if (env == nullptr) return a;
    const std::string_view text(env);
    const std::size_t colon = text.find(':');
    a.name = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) {
      ParsedNumber n = parse_unsigned(text.substr(colon + 1), UINT64_MAX);
      if (!n.error) a.pass = n.value;
    }
    return a;
  }();
  return point;
}

std::atomic<std::uint64_t> passes{0};

}  // namespace

bool fault_point_reached(std::string_view name) {
  const Armed& point = armed();
  if (point.name.empty() || point.name != name) return false;
  // Only passes through the armed name are counted; fetch_add returns the count before this pass.
  return passes.fetch_add(1) + 1 == point.pass;
}

void crash_now() {
  ::kill(::getpid(), SIGKILL);
  ::_exit(137);
}

}  // namespace l1::node
