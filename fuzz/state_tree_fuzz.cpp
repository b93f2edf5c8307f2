// Runs a byte string as writes to a state tree over a small key space whose
// keys share prefixes of many lengths, and checks after every write that the
// root equals the root computed from the definition and that proofs hold.
// A second tree takes the same writes but its root only at checkpoints, so
// the hashing of many pending writes at once is checked too.
#include <cstddef>
#include <cstdint>

#include "../tests/state/smt_reference.h"
#include "state/state_tree.h"
#include "util/fatal.h"

namespace {

using l1::Bytes;
using l1::ByteSpan;
using l1::Hash32;

// Keys 0-15: one base with bits 3, 128, 254 and 255 flipped as the index
// says, so pairs split at the root's children, halfway, and at the last bits.
// Keys 16-31: unrelated keys.
Hash32 key_at(unsigned i) {
  Hash32 k;
  if (i < 16) {
    k.fill(0x5c);
    const int bits[4] = {255, 254, 128, 3};
    for (int b = 0; b < 4; ++b) {
      if (i & (1u << b)) k[static_cast<std::size_t>(bits[b] / 8)] ^= static_cast<std::uint8_t>(0x80 >> (bits[b] % 8));
    }
  } else {
    std::uint8_t n = static_cast<std::uint8_t>(i);
    k = l1::codec::hash(l1::codec::Tag::kSmtValue, ByteSpan(&n, 1));
  }
  return k;
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void check_proofs(const l1::state::StateTree& tree, const l1::state::reference::Map& model,
                  const Hash32& key) {
  Hash32 root = tree.root();
  l1::state::Proof proof = tree.prove(key);
  auto it = model.find(key);
  if (it == model.end()) {
    check(!tree.get(key).has_value());
    check(l1::state::verify_proof(root, key, std::nullopt, proof));
    Bytes v = {1};
    check(!l1::state::verify_proof(root, key, ByteSpan(v), proof));
  } else {
    auto got = tree.get(key);
    check(got.has_value() && Bytes(got->begin(), got->end()) == it->second);
    check(l1::state::verify_proof(root, key, ByteSpan(it->second), proof));
    check(!l1::state::verify_proof(root, key, std::nullopt, proof));
    Bytes other = it->second;
    other.push_back(0);
    check(!l1::state::verify_proof(root, key, ByteSpan(other), proof));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  l1::state::StateTree every_step;
  l1::state::StateTree checkpoints;
  l1::state::reference::Map model;
  static const std::size_t kSizes[4] = {0, 1, 33, 100};
  for (std::size_t pos = 0; pos + 1 < size; pos += 2) {
    std::uint8_t op = data[pos];
    std::uint8_t arg = data[pos + 1];
    Hash32 key = key_at(op & 31u);
    if (op & 0x20) {
      every_step.set(key, std::nullopt);
      checkpoints.set(key, std::nullopt);
      model.erase(key);
    } else {
      Bytes value(kSizes[op >> 6], arg);
      every_step.set(key, ByteSpan(value));
      checkpoints.set(key, ByteSpan(value));
      model[key] = value;
    }
    Hash32 want = l1::state::reference::root(model);
    check(every_step.root() == want);
    check(every_step.size() == model.size());
    check_proofs(every_step, model, key);
    check_proofs(every_step, model, key_at(arg & 31u));
    if (arg & 0x80) check(checkpoints.root() == want);
  }
  check(checkpoints.root() == l1::state::reference::root(model));
  l1::state::StateTree copy = checkpoints;
  check(copy.root() == checkpoints.root());
  return 0;
}
