#include "ledger/records/params.h"

#include "ledger/state/state_keys.h"

namespace l1::ledger {

Bytes Params::encode() const { return codec::encode(*this, "encode params"); }

void write_params(state::StateTree& state, const Params& params) {
  Bytes bytes = params.encode();
  state.set(params_key(), ByteSpan(bytes));
}

}  // namespace l1::ledger
