// verify_batch for the browser module: a page has one thread, so the checks run in order.
#include "validators/signature_batch.h"

namespace l1::validators {

std::vector<std::uint8_t> verify_batch(ByteSpan message, std::span<const SignatureCheck> checks) {
  std::vector<std::uint8_t> ok(checks.size(), 0);
  for (std::size_t i = 0; i < checks.size(); ++i) {
    ok[i] = crypto::verify(*checks[i].key, message, *checks[i].signature) ? 1 : 0;
  }
  return ok;
}

}  // namespace l1::validators
