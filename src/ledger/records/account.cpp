/*
 * Serializes an account through the codec in its fields order.
 */
#include "ledger/records/account.h"

namespace l1::ledger {

Bytes Account::encode() const { return codec::encode(*this, "encode account"); }

}  // namespace l1::ledger
