/*
 * Parses the l1-load command line into LoadOptions, checking each numeric option against its range
 * and returning each failure as one line for the user. The --node text is taken apart by
 * parse_node_url and refused unless it names this computer or --allow-remote is given.
 * NodeUrl::text and NodeUrl::loopback work from the parsed parts; scheme and host comparisons
 * ignore letter case through lower.
 */
#include "load/options.h"

#include <cmath>
#include <vector>

#include "util/text.h"

namespace l1::load {
namespace {

constexpr std::string_view kUrlExample = "--node expects a URL such as http://127.0.0.1:8101";

bool ipv4_loopback(std::string_view host) {
  // Four decimal parts of at most 255, the first 127.
  std::vector<std::uint64_t> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    // With npos as the count, substr takes the rest of the text as the last part.
    std::string_view part = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // Rejects empty parts (so "127..0.1" and a trailing dot fail), parts over three characters and
    // any non-digit, so hostnames fail here.
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos) return false;
    ParsedNumber n = parse_unsigned(part, 255);
    if (n.error) return false;
    parts.push_back(n.value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts.size() == 4 && parts[0] == 127;
}

// ASCII letters only; other bytes are left as they are.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Reads `--name value` as an unsigned number in [low, high].
Result<std::uint64_t, std::string> number(std::string_view name, std::string_view value, std::uint64_t low,
                                           std::uint64_t high) {
  // Parsed against the widest bound first, so the message tells a non-number from a number outside
  // [low, high].
  ParsedNumber n = parse_unsigned(value, UINT64_MAX);
  if (n.error) return Err{std::string(name) + " expects a number"};
  if (n.value < low || n.value > high) {
    return Err{std::string(name) + " must be between " + std::to_string(low) + " and " + std::to_string(high)};
  }
  return n.value;
}

}  // namespace

std::string NodeUrl::text() const { return scheme + "://" + host + ":" + std::to_string(port); }

bool NodeUrl::loopback() const {
  std::string h = lower(host);
  return h == "localhost" || h == "[::1]" || ipv4_loopback(h);
}

Result<NodeUrl, std::string> parse_node_url(std::string_view text) {
  NodeUrl url;
  std::string_view rest;
  for (std::string_view scheme : {"http", "https"}) {
    std::string prefix = std::string(scheme) + "://";
    if (lower(text.substr(0, prefix.size())) == prefix) {
      url.scheme = scheme;
      rest = text.substr(prefix.size());
    }
  }
  if (url.scheme.empty()) return Err{std::string(kUrlExample)};
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty() || rest.find_first_of("/?#@ ") != std::string_view::npos) return Err{std::string(kUrlExample)};

  std::string_view port_text;
  // Bracketed IPv6: the host keeps its brackets, and a port may follow only as "]:port".
  if (rest.front() == '[') {
    std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return Err{std::string(kUrlExample)};
    url.host = rest.substr(0, close + 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Err{std::string(kUrlExample)};
      port_text = after.substr(1);
      if (port_text.empty()) return Err{std::string(kUrlExample)};
    }
  } else {
    // Without brackets the host runs to the first colon, and everything after that colon is the
    // port text.
    std::size_t colon = rest.find(':');
    url.host = rest.substr(0, colon);
    if (colon != std::string_view::npos) {
      port_text = rest.substr(colon + 1);
      if (port_text.empty()) return Err{std::string(kUrlExample)};
    }
  }
  if (url.host.empty() || url.host == "[]") return Err{std::string(kUrlExample)};
  if (port_text.empty()) {
    // Without a port, the scheme's default: 443 for https, 80 for http.
    url.port = url.scheme == "https" ? 443 : 80;
  } else {
    ParsedNumber n = parse_unsigned(port_text, 65535);
    // Port 0 is refused along with anything above 65535.
    if (n.error || n.value == 0) return Err{std::string(kUrlExample)};
    url.port = static_cast<std::uint16_t>(n.value);
  }
  return url;
}

Result<LoadOptions, std::string> parse_options(std::span<const std::string> args) {
  LoadOptions options;
  std::optional<std::string> node_text;
  bool allow_remote = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    // Help wins only if no earlier argument has already failed, since failures return at once.
    if (name == "--help" || name == "-h") return Err{std::string("help")};
    if (name == "--no-receipts") {
      options.receipts = false;
      continue;
    }
    if (name == "--allow-remote") {
      allow_remote = true;
      continue;
    }
    const bool takes_value = name == "--node" || name == "--founder" || name == "--accounts" || name == "--txs" ||
                             name == "--threads" || name == "--rate" || name == "--seconds";
    if (!takes_value) return Err{"unknown option " + name};
    if (i + 1 == args.size()) return Err{name + " expects a value"};
    // The next argument is taken as the value even if it starts with "--".
    const std::string& value = args[++i];

    if (name == "--node") {
      node_text = value;
    } else if (name == "--founder") {
      options.founder_path = value;
    } else if (name == "--accounts") {
      auto n = number(name, value, 1, kMaxAccounts);
      if (!n) return Err{n.error()};
      options.accounts = *n;
    } else if (name == "--txs") {
      auto n = number(name, value, 1, kMaxTxs);
      if (!n) return Err{n.error()};
      options.txs = *n;
    } else if (name == "--threads") {
      auto n = number(name, value, 1, kMaxThreads);
      if (!n) return Err{n.error()};
      options.threads = *n;
    } else if (name == "--seconds") {
      // At most a day of submission.
      auto n = number(name, value, 1, 86'400);
      if (!n) return Err{n.error()};
      options.seconds = *n;
    } else {  // --rate
      // "max" clears any earlier rate; for every option a later occurrence overrides an earlier
      // one.
      if (value == "max") {
        options.rate.reset();
      } else {
        const ParsedFloat r = parse_float(value);
        if (r.error || r.value <= 0) return Err{std::string("--rate expects a number above 0 or max")};
        options.rate = r.value;
      }
    }
  }
  // Required options are checked after the loop, so the options may come in any order.
  if (!node_text) return Err{std::string("--node URL is required")};
  if (options.founder_path.empty()) return Err{std::string("--founder FILE is required")};
  auto url = parse_node_url(*node_text);
  if (!url) return Err{url.error()};
  // Only loopback hosts are accepted without --allow-remote.
  if (!url->loopback() && !allow_remote) {
    return Err{url->text() + " is not on this computer; add --allow-remote to load it anyway"};
  }
  options.node = *url;
  return options;
}

}  // namespace l1::load
