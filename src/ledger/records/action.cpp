/*
 * Maps each action alternative to its display label by variant index.
 */
#include "ledger/records/action.h"

#include <array>

namespace l1::ledger {

// The build fails if an alternative is added without a matching label.
static_assert(std::variant_size_v<Action> == 7);

std::string_view kind_label(const Action& action) {
  static constexpr std::array<std::string_view, std::variant_size_v<Action>> kLabels = {
      "Transfer", "Key change", "Stake", "Unstake", "Rejoin", "New contract", "Contract call",
  };
  return kLabels[action.index()];
}

}  // namespace l1::ledger
