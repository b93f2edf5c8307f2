#include "util/secret.h"

#include <cstring>

namespace l1 {

void wipe(void* data, std::size_t n) {
  if (n == 0) return;
  std::memset(data, 0, n);
  // The barrier tells the compiler the zeroed memory is read, so the memset
  // cannot be dropped as a dead store.
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

}  // namespace l1
