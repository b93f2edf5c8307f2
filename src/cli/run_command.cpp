// `run`: a node on a named data folder and port.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/start_node.h"
#include "node/console_line.h"
#include "node/node_options.h"
#include "util/text.h"

namespace l1::cli {
namespace {

// Split at every comma, pieces kept exactly as written.
std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> pieces;
  for (;;) {
    const std::size_t comma = text.find(',');
    // "a,,b" gives three pieces with an empty one in the middle, and an empty text gives one empty
    // piece.
    pieces.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return pieces;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

int run_command(const Arguments& args) {
  node::NodeOptions options;
  if (auto data = args.value("--data")) options.data_folder = std::string(*data);

  std::optional<std::string> port_text;
  // --port wins over the PORT variable, which is ignored when it is not valid UTF-8; with neither,
  // the port NodeOptions starts with is kept.
  if (auto port = args.value("--port")) {
    port_text = std::string(*port);
  } else if (const char* env = std::getenv("PORT"); env && is_valid_utf8(env)) {
    port_text = env;
  }
  if (port_text) {
    // The bound of 65535 makes the cast to uint16_t below exact; 0 passes the check.
    ParsedNumber port = parse_unsigned(*port_text, 65535);
    if (port.error) {
      print_error_line("port must be a number: " + std::string(number_error_text(*port.error)));
      return kExitUsage;
    }
    options.port = static_cast<std::uint16_t>(port.value);
  }

  if (auto site = args.value("--site")) options.site_folder = std::string(*site);
  // --peers wins over --follow, and both take the same comma list.
  if (auto peers = args.value("--peers")) {
    options.peers = split_list(*peers);
  } else if (auto follow = args.value("--follow")) {
    options.peers = split_list(*follow);
  }
  if (auto genesis = args.value("--genesis")) options.genesis_file = std::string(*genesis);

  if (auto every = args.value("--checkpoint-every")) {
    // Any count up to UINT64_MAX is accepted, 0 included.
    ParsedNumber n = parse_unsigned(*every, UINT64_MAX);
    if (n.error) {
      print_error_line("--checkpoint-every must be a number of blocks: " + std::string(number_error_text(*n.error)));
      return kExitUsage;
    }
    options.checkpoint_every = n.value;
  }
  options.replay_all = args.flag("--replay-all");
  options.full_sync = args.flag("--full-sync");

  // A bad log format chosen in the arguments is reported as a usage error before any node state is
  // touched.
  auto format = log_format(args);
  if (!format) {
    print_error_line(format.error());
    return kExitUsage;
  }
  options.log_format = *format;

  ServeOptions serve;
  serve.https = args.flag("--https");
  // --https makes start_node use the certificate files in the data folder and show their
  // fingerprint.
  auto started = start_node(options, serve);
  // A failed start-up comes back as an error text, printed with exit status 1.
  if (!started) {
    node::print_error_line("error: " + started.error());
    return 1;
  }
  return 0;
}

}  // namespace l1::cli
