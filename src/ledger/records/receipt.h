// The outcome of a transaction or query: output, events, gas, success.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "codec/encoding.h"
#include "crypto/auth_policy.h"
#include "util/bytes.h"

namespace l1::ledger {

inline constexpr std::size_t kMaxEventData = 1024;
inline constexpr std::size_t kMaxEventsPerContext = 64;

struct Event {
  crypto::Address contract{};
  Bytes data;  // at most kMaxEventData bytes

  bool operator==(const Event&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.contract, self.data); }
};

struct Receipt {
  // The output on success, the failure message on failure, empty for a
  // successful deployment.
  Bytes output;
  std::vector<Event> events;  // empty on failure
  std::uint64_t gas_used = 0;
  bool success = true;
  std::optional<crypto::Address> created;

  bool operator==(const Receipt&) const = default;
  // The hashed encoding lists success and gas first.
  template <class S, class Self>
  static void fields(S& s, Self& self) {
    s(self.success, self.gas_used, self.output, self.events, self.created);
  }

  Hash32 hash() const;
};

}  // namespace l1::ledger
