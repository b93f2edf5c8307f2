#include <limits>

#include "ledger/staking/registry_rules.h"
#include "ledger/staking/staking.h"

namespace l1::ledger {

bool update_missed_blocks(Registry& registry, const Params& params, const validators::ValidatorSet& previous_set,
                          const validators::Commit& carried_commit) {
  std::vector<bool> signed_commit(previous_set.size(), false);
  for (const validators::CommitSig& entry : carried_commit.signatures) {
    if (entry.validator < signed_commit.size()) signed_commit[entry.validator] = true;
  }

  bool changed = false;
  std::size_t active = active_count(registry);
  std::size_t hint = 0;
  for (std::size_t i = 0; i < previous_set.size(); ++i) {
    // The set was derived from the registry in the same order, so the record
    // after the last one found is almost always the match.
    std::optional<std::size_t> index;
    if (hint < registry.validators.size() && registry.validators[hint].key == previous_set[i].policy) {
      index = hint;
    } else {
      index = find_validator(registry, previous_set[i].policy);
    }
    if (!index) continue;
    hint = *index + 1;
    ValidatorRecord& record = registry.validators[*index];
    const std::uint32_t missed_before = record.missed;
    const bool jailed_before = record.jailed;

    if (signed_commit[i]) {
      record.missed = 0;
    } else if (record.missed < std::numeric_limits<std::uint32_t>::max()) {
      ++record.missed;
    }
    // The last active validator is never set aside: the chain needs someone to sign.
    if (record.missed >= params.max_missed_blocks && !record.jailed && active > 1) {
      record.jailed = true;
      record.missed = 0;
      --active;
    }
    changed = changed || record.missed != missed_before || record.jailed != jailed_before;
  }
  return changed;
}

}  // namespace l1::ledger
