// ML-DSA-65 verification of a valid signature with fuzzed bytes laid over
// it: the first byte picks where (signature hint section, whole signature,
// public key or message), the rest is XORed in. Whatever comes out must not
// crash, and an all-zero overlay must still verify.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "crypto/mldsa/mldsa65.h"
#include "util/bytes.h"

namespace {

using namespace l1::crypto::mldsa;

struct Valid {
  std::array<std::uint8_t, kPublicKeyBytes> pk{};
  std::array<std::uint8_t, kSecretKeyBytes> sk{};
  std::array<std::uint8_t, kSignatureBytes> sig{};
  std::array<std::uint8_t, 32> message{};

  Valid() {
    std::array<std::uint8_t, kSeedBytes> xi{};
    xi[0] = 1;
    keygen_internal(xi, pk, sk);
    message[0] = 7;
    const std::array<std::uint8_t, kRndBytes> rnd{};
    if (!sign(sig, sk, message, l1::as_bytes("l1/sig/v1"), rnd)) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Valid valid;
  if (size == 0) return 0;
  auto pk = valid.pk;
  auto sig = valid.sig;
  auto message = valid.message;
  const l1::ByteSpan overlay(data + 1, size - 1);
  std::uint8_t* target = sig.data();
  std::size_t length = sig.size();
  switch (data[0] % 4) {
    case 0:  // the hint section, where the decoder has the most to check
      target = sig.data() + kSignatureBytes - 61;
      length = 61;
      break;
    case 1:
      break;
    case 2:
      target = pk.data();
      length = pk.size();
      break;
    default:
      target = message.data();
      length = message.size();
      break;
  }
  const std::size_t n = std::min(length, overlay.size());
  for (std::size_t i = 0; i < n; ++i) target[i] ^= overlay[i];
  const bool ok = verify(pk, message, l1::as_bytes("l1/sig/v1"), sig);
  if (std::all_of(overlay.begin(), overlay.end(), [](std::uint8_t b) { return b == 0; }) && !ok) {
    std::abort();
  }
  return 0;
}
