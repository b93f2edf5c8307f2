// Coin quantities: whole numbers of the smallest unit, shown as coins.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace l1::ledger {

using Amount = std::uint64_t;

inline constexpr Amount kUnitsPerCoin = 1'000'000;

enum class AmountError : std::uint8_t { kSyntax, kTooLarge, kZero };
std::string_view amount_error_text(AmountError e);

// Coins as decimal text with at most six places; surrounding Unicode white
// space is ignored; zero is refused.
Result<Amount, AmountError> parse_amount(std::string_view text);

// Coins with no trailing zeros: 0, 1, 1.5, 0.000001.
std::string format_amount(Amount amount);

}  // namespace l1::ledger
