// Decodes arbitrary bytes as a transaction. Whatever decodes must encode back
// to exactly the input, and its counted size must equal that length: a second
// encoding of the same transaction would give it a second id.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ledger/records/transaction.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const l1::ByteSpan input(data, size);
  auto tx = l1::ledger::Transaction::decode(input);
  if (!tx) return 0;
  const l1::Bytes again = tx->encode();
  if (again.size() != size || tx->size() != size) std::abort();
  if (!std::equal(again.begin(), again.end(), input.begin())) std::abort();
  if (tx->body.encode().size() + tx->witness.encode().size() != size) std::abort();
  (void)l1::ledger::kind_label(tx->body.action);
  return 0;
}
