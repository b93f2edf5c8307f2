// Weighted proposer rotation: every step each entry gains its power and the
// winner pays the total, so over time an entry wins in proportion to power.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "validators/power.h"

namespace l1::validators {

struct RotationEntry {
  std::int64_t priority = 0;
  Power power = 0;
};

// One rotation step over the entries in set order; updates the priorities in
// place and returns the index of the chosen entry (the greatest priority after
// adding power, the earlier one on a tie). Priorities stay within ±2T, T the
// total power; when 2T does not fit in 64 signed bits they also saturate at
// the int64 range. An empty list returns 0 and changes nothing.
std::size_t rotation_step(std::span<RotationEntry> entries);

}  // namespace l1::validators
