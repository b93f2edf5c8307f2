// The command line of l1-load: which node, whose coins, how much load.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace l1::load {

inline constexpr std::string_view kUsage =
    "usage: l1-load --node URL --founder FILE [options]\n"
    "  --node URL        the node to load, e.g. http://127.0.0.1:8101\n"
    "  --founder FILE    founder-seed.txt of the network (from new-network)\n"
    "  --accounts K      fresh accounts funded by the founder (default 1000, at most --txs)\n"
    "  --txs N           transfers among them, signed before the run (default 20000)\n"
    "  --threads T       submitting threads, one keep-alive connection each (default 8, at most 24)\n"
    "  --rate R|max      transfers per second in total, or max (default max)\n"
    "  --seconds S       longest submission time (default 60)\n"
    "  --no-receipts     only submit: measures admission, skips receipts\n"
    "  --allow-remote    permit a node that is not on this computer";

inline constexpr std::uint64_t kMaxAccounts = 100'000;
inline constexpr std::uint64_t kMaxTxs = 1'000'000;
// Each keep-alive connection holds one of the node's 32 HTTP workers while it
// is open; the rest stay for the receipt poller and everybody else.
inline constexpr std::uint64_t kMaxThreads = 24;

// A node's base URL taken apart; text() puts it back without a trailing "/".
struct NodeUrl {
  std::string scheme;  // "http" or "https"
  std::string host;    // as written; IPv6 in brackets
  std::uint16_t port = 0;

  std::string text() const;
  // 127.0.0.0/8, ::1 or localhost.
  bool loopback() const;
};

Result<NodeUrl, std::string> parse_node_url(std::string_view text);

struct LoadOptions {
  NodeUrl node;
  std::string founder_path;
  std::uint64_t accounts = 1000;
  std::uint64_t txs = 20'000;
  std::uint64_t threads = 8;
  std::optional<double> rate;  // transfers per second; none: as fast as the node takes them
  std::uint64_t seconds = 60;
  bool receipts = true;
};

// The options after the program name; the error is one line for the user
// (the caller adds the usage text). Asking for --help is the error "help".
Result<LoadOptions, std::string> parse_options(std::span<const std::string> args);

}  // namespace l1::load
