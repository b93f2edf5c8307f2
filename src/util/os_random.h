// The operating system's random source.
#pragma once

#include <cstdint>
#include <span>

namespace l1 {

// Fills out with random bytes from the kernel; false when the source fails.
bool os_random(std::span<std::uint8_t> out);

}  // namespace l1
