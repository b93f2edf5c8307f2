// Accounts: balance, nonce and key policy. An address nobody has touched
// reads as the default account (state/account_entries.h).
#pragma once

#include <cstdint>
#include <optional>

#include "codec/encoding.h"
#include "crypto/auth_policy.h"
#include "ledger/records/amount.h"
#include "util/bytes.h"

namespace l1::ledger {

struct Account {
  Amount balance = 0;
  std::uint64_t nonce = 0;  // transactions sent; the next one must carry it
  // Absent until the account's first transaction reveals it.
  std::optional<crypto::AuthPolicy> policy;

  // Balance 0, nonce 0 and no policy.
  bool is_default() const { return balance == 0 && nonce == 0 && !policy; }

  bool operator==(const Account&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.balance, self.nonce, self.policy); }

  Bytes encode() const;  // stops with "encode account" on an over-long field
};

}  // namespace l1::ledger
