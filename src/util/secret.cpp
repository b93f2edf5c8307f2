#include "util/secret.h"

namespace l1 {

void wipe(void* data, std::size_t n) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i) p[i] = 0;
  // Keeps the stores alive even under whole-program optimisation.
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

}  // namespace l1
