// The encoded bodies nodes exchange besides block records: a certificate
// with the height it certifies, evidence lists and consensus message lists.
#pragma once

#include <cstdint>
#include <vector>

#include "ledger/records/evidence.h"
#include "util/bytes.h"
#include "validators/commit.h"

namespace l1::node {

struct CertifiedHeight {
  std::uint64_t height = 0;
  validators::Commit commit;

  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.height, self.commit); }
};

using EvidenceList = std::vector<ledger::Evidence>;
using MessageList = std::vector<Bytes>;  // each an encoded consensus message

// A page of a peer's transaction feed: the cursor to ask for next, then the
// raw transactions as they were submitted there.
struct FeedPage {
  std::uint64_t next_cursor = 0;
  std::vector<Bytes> transactions;

  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.next_cursor, self.transactions); }
};

}  // namespace l1::node
