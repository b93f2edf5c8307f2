// Follower mode (no arguments): join a network from a double-click. Finds a
// free port, keeps its data in the home folder and opens the wallet.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/start_node.h"
#include "node/node_options.h"
#include "util/file_io.h"
#include "util/text.h"

namespace l1::cli {
namespace {

namespace fs = std::filesystem;

// The first non-blank line of network.txt beside the executable.
std::optional<std::string> network_line() {
  std::error_code ec;
  // The running executable's own path, so network.txt is looked for beside it whatever the working
  // directory; any failure leaves the caller on the default node URL.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  auto text = read_text_file((exe.parent_path() / "network.txt").string());
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = trim_unicode(rest.substr(0, end));
    if (!line.empty()) return std::string(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// Tests a port by binding and listening on every IPv4 address and then closing the socket, so the
// answer holds only for that moment.
bool port_is_free(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return free;
}

// Keeps a double-clicked window open after a failure so its message can be read.
void wait_for_return() {
  print_line("Press Return to close.");
  std::string ignored;
  std::getline(std::cin, ignored);
}

// Splits at commas, trims each piece and drops empty ones: " a , ,b" gives {"a", "b"}.
std::vector<std::string> split_trimmed(std::string_view text) {
  std::vector<std::string> pieces;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = trim_unicode(text.substr(0, comma));
    if (!piece.empty()) pieces.emplace_back(piece);
    if (comma == std::string_view::npos) return pieces;
    text.remove_prefix(comma + 1);
  }
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace

int follower_command(const Arguments&) {
  // A line in network.txt replaces the built-in public node, and it may name several peers
  // separated by commas.
  const std::string peer_line = network_line().value_or(std::string(kDefaultPublicNodeUrl));

  std::optional<std::uint16_t> port;
  // Takes the lowest free port from 8080 upward; the loop ends as soon as one is found.
  for (std::uint16_t p = 8080; p <= 8099 && !port; ++p) {
    if (port_is_free(p)) port = p;
  }
  if (!port) {
    print_line("No free port between 8080 and 8099. Close other copies of the node and try again.");
    wait_for_return();
    return 0;
  }

  print_line("Ravo node");
  node::NodeOptions options;
  options.peers = split_trimmed(peer_line);
  print_line("Joining " + join(options.peers, ", "));
  print_line("Keep this window open. Closing it stops your node.");
  print_line("");

  // Any value of L1_NO_BROWSER, even an empty one, keeps the browser from opening.
  options.open_browser = std::getenv("L1_NO_BROWSER") == nullptr;
  const char* home = std::getenv("HOME");
  const fs::path base = home ? fs::path(home) : fs::path(".");
  options.data_folder = base / ".ravo-node";
  std::error_code ec;
  // The folder is renamed only when the target is missing and the other one exists; exists reports
  // false on an error, so nothing moves then.
  if (!fs::exists(options.data_folder, ec) && fs::exists(base / ".tamsi-node", ec)) {
    fs::rename(base / ".tamsi-node", options.data_folder, ec);  // a failed rename is ignored
  }
  options.port = *port;
  options.follower = true;

  // A failed start-up comes back as an error text, which is shown before the window is held open.
  auto started = start_node(options);
  if (!started) {
    print_line("");
    print_line("Could not start: " + started.error());
    wait_for_return();
  }
  return 0;
}

}  // namespace l1::cli
