// A public key of one of the two schemes.
#pragma once

#include "codec/encoding.h"
#include "crypto/scheme.h"
#include "util/bytes.h"

namespace l1::crypto {

struct PublicKey {
  SchemeId scheme = SchemeId::kMlDsa65;
  Bytes key;

  bool operator==(const PublicKey&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) {
    s(codec::byte_enum(self.scheme, scheme_byte_valid), self.key);
  }
};

}  // namespace l1::crypto
