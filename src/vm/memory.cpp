// The memory of a contract run, mapped fresh for each run.
#include "vm/memory.h"

#include <sys/mman.h>

#include "util/fatal.h"

namespace l1::vm {

// Not calloc: once a few blocks of this size have been freed, glibc serves
// them from its heap and clears every byte of each, which costs a query more
// than all its instructions.
Memory::Memory() {
  void* p = ::mmap(nullptr, kMemorySize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) fatal("vm memory allocation");
  bytes_.reset(static_cast<std::uint8_t*>(p));
}

void Memory::Free::operator()(std::uint8_t* p) const { ::munmap(p, kMemorySize); }

}  // namespace l1::vm
