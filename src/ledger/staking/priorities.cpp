/*
 * Runs one rotation step over the unjailed records' priority and stake. Both loops skip jailed
 * records in the same order, so entries match the records by position.
 */
#include "ledger/staking/staking.h"
#include "validators/rotation.h"

namespace l1::ledger {

void rotate_priorities(Registry& registry) {
  std::vector<validators::RotationEntry> entries;
  entries.reserve(registry.validators.size());
  for (const ValidatorRecord& r : registry.validators) {
    if (!r.jailed) entries.push_back({r.priority, r.stake});
  }
  validators::rotation_step(entries);
  std::size_t next = 0;
  for (ValidatorRecord& r : registry.validators) {
    if (!r.jailed) r.priority = entries[next++].priority;
  }
}

}  // namespace l1::ledger
