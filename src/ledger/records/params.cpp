/*
 * Encodes chain parameters through the shared codec field list.
 */
#include "ledger/records/params.h"

namespace l1::ledger {

Bytes Params::encode() const { return codec::encode(*this, "encode params"); }

}  // namespace l1::ledger
