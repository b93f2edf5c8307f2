// The interpreter's only way out of the sandbox: each ECALL becomes a request
// to a host supplied by the caller.
#pragma once

#include <array>
#include <cstdint>
#include <variant>

#include "util/bytes.h"
#include "vm/memory.h"
#include "vm/vm_error.h"

namespace l1::vm {

struct HostRequest {
  std::uint32_t code = 0;              // a7
  std::array<std::uint32_t, 6> args{};  // a0 to a5
};

// Go on at the next instruction with `value` in a0.
struct Continue {
  std::uint32_t value = 0;
};
// End the run successfully with this output.
struct Halt {
  Bytes output;
};
// End the run with this error.
struct Fail {
  VmError error;
};

using HostAnswer = std::variant<Continue, Halt, Fail>;

class Host {
 public:
  virtual ~Host() = default;

  // Called once per ECALL, after the ECALL's own gas was taken. The host may
  // read and write the memory and take more gas; what it takes counts as
  // used. It must not raise the gas count.
  virtual HostAnswer request(const HostRequest& request, Memory& memory, std::uint64_t& gas) = 0;
};

}  // namespace l1::vm
