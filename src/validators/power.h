// Voting power and the two quorum thresholds, computed exactly.
#pragma once

#include <cstdint>

namespace l1::validators {

using Power = std::uint64_t;

// Wide enough that sums of up to 2^64 powers and their small multiples never
// wrap, whatever the set holds.
__extension__ typedef unsigned __int128 PowerSum;

// 3p > 2·total. p and total below 2^126.
constexpr bool more_than_two_thirds(PowerSum p, PowerSum total) { return 3 * p > 2 * total; }

// 3p > total. p and total below 2^126.
constexpr bool more_than_one_third(PowerSum p, PowerSum total) { return 3 * p > total; }

}  // namespace l1::validators
