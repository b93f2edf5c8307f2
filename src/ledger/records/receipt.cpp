/*
 * Hashes a receipt's full encoding under the receipt tag.
 */
#include "ledger/records/receipt.h"

#include "codec/hash.h"

namespace l1::ledger {

Hash32 Receipt::hash() const {
  return codec::hash(codec::Tag::kReceipt, codec::encode(*this, "encode receipt"));
}

}  // namespace l1::ledger
