#include "validators/signature_batch.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace l1::validators {

std::vector<std::uint8_t> verify_batch(ByteSpan message, std::span<const SignatureCheck> checks) {
  std::vector<std::uint8_t> ok(checks.size(), 0);
  auto run = [&](std::size_t i) { ok[i] = crypto::verify(*checks[i].key, message, *checks[i].signature) ? 1 : 0; };
  if (checks.size() < 2) {
    for (std::size_t i = 0; i < checks.size(); ++i) run(i);
    return ok;
  }
  // One signature is tens of microseconds or more, so a grain of one task per
  // signature costs little and balances ML-DSA against slower SLH-DSA checks.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, checks.size(), 1),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) run(i);
                    });
  return ok;
}

}  // namespace l1::validators
