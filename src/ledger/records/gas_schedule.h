// The gas schedule: what each piece of contract work costs. Like the limits
// beside it, these are constants of the protocol, not parameters: changing
// one splits the chain. Every instruction a contract executes (ECALL
// included) costs 1 more; the VM counts that itself.
#pragma once

#include <cstdint>

namespace l1::ledger {

// Entering a contract, for the transaction's call and every nested one.
inline constexpr std::uint64_t kCallGas = 20'000;
// Deploying: per byte of program, before the constructor call.
inline constexpr std::uint64_t kDeployGasPerByte = 20;

// Host requests: every request pays kRequestGas, then its own charge below
// (requests not named here pay nothing more).
inline constexpr std::uint64_t kRequestGas = 100;
inline constexpr std::uint64_t kStorageGetGas = 2'000;
inline constexpr std::uint64_t kStorageSetGas = 20'000;
inline constexpr std::uint64_t kStorageSetGasPerByte = 50;  // of the value
inline constexpr std::uint64_t kSendCoinsGas = 10'000;
inline constexpr std::uint64_t kEmitEventGas = 1'000;
inline constexpr std::uint64_t kEmitEventGasPerByte = 10;  // of the event data
inline constexpr std::uint64_t kHashGas = 500;
inline constexpr std::uint64_t kHashGasPerByte = 5;  // of the hashed data
inline constexpr std::uint64_t kBalanceGas = 2'000;
// Before the callee's own kCallGas.
inline constexpr std::uint64_t kCallContractGas = 10'000;
inline constexpr std::uint64_t kCallContractGasPerByte = 1;  // of the input
inline constexpr std::uint64_t kCodeIdGas = 2'000;

}  // namespace l1::ledger
