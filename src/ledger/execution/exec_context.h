// One contract transaction's or query's view of the ledger: pending changes
// with an undo journal, so a failing call leaves nothing but burned gas.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "crypto/auth_policy.h"
#include "ledger/records/receipt.h"
#include "ledger/state/pending_state.h"

namespace l1::ledger {

struct BlockInfo {
  std::uint64_t height = 0;
  std::uint64_t time = 0;     // milliseconds
  std::uint32_t version = 3;  // of the block being executed; 3 for queries
};

class ExecContext {
 public:
  ExecContext(PendingState& pending, BlockInfo block) : pending_(pending), block_(block) {}

  const PendingState& pending() const { return pending_; }
  const BlockInfo& block() const { return block_; }
  const std::vector<Event>& events() const { return events_; }

  // Journaled changes.
  void set_account(const crypto::Address& address, Account account);
  void set_raw(const StateKey& key, std::optional<Bytes> value);
  void emit(Event event);

  std::size_t journal_length() const { return journal_.size(); }
  // Undoes changes from the end of the journal back to `length`.
  void undo_to(std::size_t length);

 private:
  struct AccountChange {
    crypto::Address address;
    std::optional<Account> previous;  // empty: was not pending
  };
  struct RawChange {
    StateKey key;
    std::optional<std::optional<Bytes>> previous;  // outer empty: was not pending
  };
  struct EventAppended {};

  PendingState& pending_;
  BlockInfo block_;
  std::vector<Event> events_;
  std::vector<std::variant<AccountChange, RawChange, EventAppended>> journal_;
};

}  // namespace l1::ledger
