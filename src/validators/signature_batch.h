// Many independent signatures over one message, checked on the worker pool.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "crypto/public_key.h"
#include "crypto/signature.h"
#include "util/bytes.h"

namespace l1::validators {

struct SignatureCheck {
  const crypto::PublicKey* key = nullptr;
  const crypto::Signature* signature = nullptr;
};

// One flag per check, in input order (1 = verifies). Whichever thread runs a
// check, its flag lands in its own slot, so callers read the outcome in order.
std::vector<std::uint8_t> verify_batch(ByteSpan message, std::span<const SignatureCheck> checks);

}  // namespace l1::validators
