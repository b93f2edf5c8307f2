/*
 * Runs one weighted rotation step over a span of entries, with priority arithmetic done in 128
 * bits and clamped back into int64.
 */
#include "validators/rotation.h"

#include <algorithm>
#include <limits>

namespace l1::validators {
namespace {

__extension__ typedef __int128 Wide;

// Both bounds: ±2T, and the stored 64-bit range for totals beyond 2^62.
std::int64_t clamp_priority(Wide value, Wide bound) {
  constexpr Wide kMin = std::numeric_limits<std::int64_t>::min();
  constexpr Wide kMax = std::numeric_limits<std::int64_t>::max();
  value = std::clamp(value, -bound, bound);
  return static_cast<std::int64_t>(std::clamp(value, kMin, kMax));
}

}  // namespace

std::size_t rotation_step(std::span<RotationEntry> entries) {
  if (entries.empty()) return 0;
  Wide total = 0;
  for (const RotationEntry& e : entries) total += e.power;
  const Wide bound = 2 * total;

  std::size_t chosen = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Example: powers 1 and 2 with priorities 0 and 0 become 1 and 2. The strict comparison picks
    // index 1, which then pays the total 3 and ends at -1.
    entries[i].priority = clamp_priority(Wide{entries[i].priority} + entries[i].power, bound);
    if (entries[i].priority > entries[chosen].priority) chosen = i;
  }
  entries[chosen].priority = clamp_priority(Wide{entries[chosen].priority} - total, bound);
  return chosen;
}

}  // namespace l1::validators
