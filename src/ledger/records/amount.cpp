/*
 * Converts decimal coin text to integer counts of the smallest unit and back, at six decimal
 * places per coin; parsing checks syntax, overflow and zero in that order.
 */
#include "ledger/records/amount.h"

#include <limits>

#include "util/text.h"

namespace l1::ledger {
namespace {

// Empty input passes, so parse_amount must itself refuse text where both halves are empty.
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string_view amount_error_text(AmountError e) {
  switch (e) {
    case AmountError::kSyntax: return "Amount must be a number with at most 6 decimals";
    case AmountError::kTooLarge: return "Amount too large";
    case AmountError::kZero: return "Amount must be more than zero";
  }
  return "";
}

Result<Amount, AmountError> parse_amount(std::string_view text) {
  constexpr Amount kMax = std::numeric_limits<Amount>::max();
  text = trim_unicode(text);
  std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  // "." fails here, while "1." and ".5" pass, as 1000000 and 500000 units.
  if (whole.empty() && fraction.empty()) return Err{AmountError::kSyntax};
  if (!all_digits(whole) || !all_digits(fraction) || fraction.size() > 6) return Err{AmountError::kSyntax};

  Amount whole_value = 0;
  if (!whole.empty()) {
    ParsedNumber n = parse_unsigned(whole, kMax);
    if (n.error) return Err{AmountError::kTooLarge};
    whole_value = n.value;
  }
  // Checked before multiplying, because scaling a larger whole part by kUnitsPerCoin would
  // overflow.
  if (whole_value > kMax / kUnitsPerCoin) return Err{AmountError::kTooLarge};
  Amount units = whole_value * kUnitsPerCoin;

  Amount fraction_value = 0;
  // Pads the fraction to six digits, so "5" gives 500000.
  for (std::size_t i = 0; i < 6; ++i) {
    fraction_value = fraction_value * 10 + (i < fraction.size() ? static_cast<Amount>(fraction[i] - '0') : 0);
  }
  if (units > kMax - fraction_value) return Err{AmountError::kTooLarge};
  units += fraction_value;
  // "0.000" reaches this check and is refused as kZero, not kSyntax.
  if (units == 0) return Err{AmountError::kZero};
  return units;
}

std::string format_amount(Amount amount) {
  std::string out = std::to_string(amount / kUnitsPerCoin);
  Amount fraction = amount % kUnitsPerCoin;
  if (fraction == 0) return out;
  std::string digits = std::to_string(fraction);
  // Restores the leading zeros that to_string drops, so fraction 1 becomes "000001"; trailing
  // zeros are then removed, and 1 unit prints as "0.000001".
  digits.insert(0, 6 - digits.size(), '0');
  while (digits.back() == '0') digits.pop_back();
  return out + "." + digits;
}

}  // namespace l1::ledger
