/*
 * Saves the previous values of state keys in one shared byte buffer, with each Kept record
 * pointing into it by offset and size. keep() saves a whole value or its absence, keep_part()
 * saves only a byte range, and restore() writes them all back. as_now_in() re-reads the same keys
 * to build the opposite undo.
 */
#include "ledger/state/state_undo.h"

#include "util/fatal.h"

namespace l1::ledger {

void StateUndo::keep(const state::StateTree& tree, const StateKey& key) {
  std::optional<ByteSpan> value = tree.get(key);
  if (!value) {
    // An absent key needs no bytes; restore removes it.
    kept_.push_back(Kept{key, Was::kAbsent, 0, 0, 0});
    return;
  }
  kept_.push_back(Kept{key, Was::kValue, bytes_.size(), value->size(), 0});
  bytes_.insert(bytes_.end(), value->begin(), value->end());
}

void StateUndo::keep_part(const state::StateTree& tree, const StateKey& key, std::size_t offset, std::size_t size) {
  std::optional<ByteSpan> value = tree.get(key);
  // The second bound is written as a subtraction so offset + size cannot overflow. Example: a
  // 40-byte value allows offset 30 with size 10, but not with size 11.
  if (!value || offset > value->size() || size > value->size() - offset) fatal("kept part is stored");
  kept_.push_back(Kept{key, Was::kPart, bytes_.size(), size, offset});
  bytes_.insert(bytes_.end(), value->begin() + static_cast<std::ptrdiff_t>(offset),
                value->begin() + static_cast<std::ptrdiff_t>(offset + size));
}

StateUndo StateUndo::as_now_in(const state::StateTree& tree) const {
  StateUndo now;
  now.reserve(kept_.size());
  for (const Kept& k : kept_) {
    if (k.was == Was::kPart) {
      now.keep_part(tree, k.key, k.offset, k.size);
    } else {
      now.keep(tree, k.key);
    }
  }
  return now;
}

void StateUndo::restore(state::StateTree& tree) const {
  // Every value was taken before the first write, so a key kept twice holds
  // the same value twice, and the order does not matter.
  for (const Kept& k : kept_) {
    // Absent entries have size 0 at offset 0, so their subspan is empty and unused.
    const ByteSpan bytes = ByteSpan(bytes_).subspan(k.at, k.size);
    switch (k.was) {
      case Was::kAbsent:
        tree.set(k.key, std::nullopt);
        break;
      case Was::kValue:
        tree.set(k.key, bytes);
        break;
      case Was::kPart:
        if (!tree.patch(k.key, k.offset, bytes)) fatal("kept part is stored");
        break;
    }
  }
}

}  // namespace l1::ledger
