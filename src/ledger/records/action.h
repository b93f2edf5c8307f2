// The seven things a transaction can ask for. The variant's position is its
// encoded number, so the order below is fixed.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "crypto/auth_policy.h"
#include "crypto/signature.h"
#include "ledger/records/amount.h"
#include "util/bytes.h"

namespace l1::ledger {

using crypto::Address;

struct Transfer {
  Address to{};
  Amount amount = 0;

  bool operator==(const Transfer&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.to, self.amount); }
};

// Replaces the sender's key policy; the address stays.
struct SetPolicy {
  crypto::AuthPolicy policy;

  bool operator==(const SetPolicy&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.policy); }
};

// Locks amount behind a validator key; proof is that key's consent to be
// staked by this sender.
struct Stake {
  crypto::AuthPolicy validator_policy;
  Amount amount = 0;
  std::vector<crypto::IndexedSig> proof;

  bool operator==(const Stake&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.validator_policy, self.amount, self.proof); }
};

struct Unstake {
  Address validator{};

  bool operator==(const Unstake&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.validator); }
};

// Brings a set-aside validator back.
struct Unjail {
  Address validator{};

  bool operator==(const Unjail&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.validator); }
};

// value is handed to the new contract with its constructor call.
struct Deploy {
  Bytes code;
  Bytes input;
  Amount value = 0;

  bool operator==(const Deploy&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.code, self.input, self.value); }
};

struct Call {
  Address contract{};
  Bytes input;
  Amount value = 0;

  bool operator==(const Call&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.contract, self.input, self.value); }
};

using Action = std::variant<Transfer, SetPolicy, Stake, Unstake, Unjail, Deploy, Call>;

// The kind name people see: "Transfer", "Key change", "Stake", "Unstake",
// "Rejoin", "New contract", "Contract call".
std::string_view kind_label(const Action& action);

}  // namespace l1::ledger
