// One keep-alive HTTP connection to the node under load and the few routes
// the load tool uses. Not shared between threads: each thread has its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "crypto/auth_policy.h"
#include "ledger/records/amount.h"
#include "util/bytes.h"
#include "util/result.h"

namespace httplib {
class Client;
}

namespace l1::load {

// The node's answer to the pool refusing for room; worth trying again.
inline constexpr std::string_view kPoolFullText = "the node has too many transactions waiting; try again shortly";

struct NodeStatus {
  std::uint32_t chain_id = 0;
  std::uint64_t height = 0;
  std::uint64_t pending = 0;
  std::optional<std::uint64_t> tx_count;  // transactions in the chain, when the node tells
};

struct AccountView {
  ledger::Amount balance = 0;
  std::uint64_t next_nonce = 0;
  std::uint64_t next_keys = 0;  // 0: the next transaction must reveal the policy
};

struct ReceiptView {
  bool found = false;
  bool ok = false;
  std::uint64_t height = 0;
};

enum class SubmitOutcome : std::uint8_t { kAccepted, kRefused, kNoAnswer };

struct Submission {
  SubmitOutcome outcome = SubmitOutcome::kNoAnswer;
  // kRefused: the node's error text (or the unexpected answer); kNoAnswer:
  // why the request got no answer at all.
  std::string text;
};

class NodeClient {
 public:
  // base_url: scheme://host:port, as NodeUrl::text() writes it.
  explicit NodeClient(const std::string& base_url);
  ~NodeClient();
  NodeClient(const NodeClient&) = delete;
  NodeClient& operator=(const NodeClient&) = delete;

  // Errors are one line for the user.
  Result<NodeStatus, std::string> status();
  Result<AccountView, std::string> account(const crypto::Address& address);
  Result<ReceiptView, std::string> receipt(const Hash32& id);
  // Posts canonical transaction bytes; accepted only when the node answers
  // 200 with the id the caller expects.
  Submission submit(ByteSpan tx, const Hash32& id);

 private:
  Result<std::string, std::string> get_json_text(const std::string& path);

  std::unique_ptr<httplib::Client> client_;
};

}  // namespace l1::load
