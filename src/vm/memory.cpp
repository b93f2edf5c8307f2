#include "vm/memory.h"

#include "util/fatal.h"

namespace l1::vm {

Memory::Memory() : bytes_(static_cast<std::uint8_t*>(std::calloc(kMemorySize, 1))) {
  if (!bytes_) fatal("vm memory allocation");
}

}  // namespace l1::vm
