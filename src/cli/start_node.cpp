#include "cli/start_node.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/router.h"
#include "api/server.h"
#include "api/tls_files.h"
#include "node/console_line.h"
#include "node/driver.h"
#include "node/faucet.h"
#include "node/fault_point.h"
#include "node/metrics.h"
#include "node/node_state.h"
#include "node/peer_sync.h"
#include "node/peer_wakeup.h"
#include "node/relay.h"
#include "node/startup.h"
#include "node/stop.h"
#include "node/verified_witnesses.h"
#include "util/fatal.h"
#include "util/text.h"

extern char** environ;

namespace l1::cli {
namespace {

using node::Clock;

// This computer's address on the local network: the source address the
// system would use towards a documentation address (no packet is sent).
std::optional<std::string> local_network_address() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(9);
  ::inet_pton(AF_INET, "192.0.2.1", &target.sin_addr);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  std::optional<std::string> address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) address = text;
  }
  ::close(fd);
  return address;
}

// Starts xdg-open without waiting for it; false when it cannot be started.
bool open_in_browser(const std::string& url) {
  std::string program = "xdg-open";
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
  // Reap it whenever it ends.
  try {
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
  return true;
}

// Starts a detached thread under a name that ps and debuggers show (at most
// 15 characters).
template <class Body>
void spawn_detached(std::string name, Body body) {
  try {
    std::thread([name = std::move(name), body = std::move(body)]() mutable {
      ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
      body();
    }).detach();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

// What a stop signal has to reach; filled in once start-up has made them.
struct StopTargets {
  Mutex mu;
  node::Node* node L1_GUARDED_BY(mu) = nullptr;
  std::vector<api::Server*> servers L1_GUARDED_BY(mu);
};

// Forgets the targets when start_node returns (a failed start-up), so a
// late signal reaches nothing that is gone.
class StopTargetsScope {
 public:
  explicit StopTargetsScope(StopTargets& targets) : targets_(targets) {}
  ~StopTargetsScope() {
    MutexLock hold(targets_.mu);
    targets_.node = nullptr;
    targets_.servers.clear();
  }
  StopTargetsScope(const StopTargetsScope&) = delete;
  StopTargetsScope& operator=(const StopTargetsScope&) = delete;

 private:
  StopTargets& targets_;
};

// Once the node exists: with its lock held no block or vote append is
// half-done and none can start, so the process may end there.
[[noreturn]] void stop_holding_node_lock(node::Node& node) {
  MutexLock hold(node.lock());
  node::exit_stopped();
}

// The signal thread: on SIGTERM or SIGINT no new work is taken (the servers
// stop listening), then the node ends cleanly. During start-up it only sets
// the flag, which start-up checks once the node and its servers exist.
void stop_on_signal(StopTargets& targets) {
  (void)node::wait_for_stop_signal();
  node::mark_stopping();
  node::Node* node = nullptr;
  {
    MutexLock hold(targets.mu);
    for (api::Server* server : targets.servers) server->stop();
    node = targets.node;
  }
  if (node != nullptr) stop_holding_node_lock(*node);
}

// The owner of the node state (see node::Node): besides the changes other
// threads post, every pass fires timers and starts heights, keeps the run
// figures and readiness current, and says when this node joins or leaves
// the validator set. What it adds for the peers wakes their threads.
[[noreturn]] void own_node(node::Node& node, node::PeerShared& peers, node::RunFigures& run) {
  node::PeerWakeup& wakeup = peers.wakeup;
  node::ReadinessFigures& readiness = node::readiness_figures();
  enum class Role { kUnknown, kValidator, kNotValidator };
  Role previous = Role::kUnknown;
  node::OwnerHooks hooks;
  hooks.pass = [&](node::NodeState& state, Clock::time_point pass_time) {
    node::tick(state, pass_time);
    const std::uint64_t lag = peers.meter.lag();
    readiness.catch_up_lag.store(lag);
    readiness.peers_reachable.store(peers.reachable.load());
    run.observe_chain(state, pass_time, node::wall_clock_ms(), lag == 0);
    const Role now = node::is_validator(state) ? Role::kValidator : Role::kNotValidator;
    if (now != previous) {
      if (now == Role::kValidator) {
        node::print_line("This node is now a validator.");
      } else if (previous != Role::kUnknown) {
        node::print_line("This node is no longer a validator.");
      }
      previous = now;
    }
  };
  hooks.due = node::next_tick_due;
  hooks.news = [&wakeup] { wakeup.notify(); };
  node.run_owner(std::move(hooks));
}

// One API request: a route that changes the node state runs on its owner
// (prepared here first, so the owner only decides), one that reads runs
// here under the reader side; a submitted transaction goes to the relay
// thread, a faucet request this node cannot serve to the peers.
api::Response answer_api(node::Node& shared, node::RelayChannel& channel, const api::RequestFacts& request) {
  api::RouteOutcome outcome;
  if (api::changes_state(request)) {
    api::PreparedRequest prepared = api::prepare_request(shared.pool(), request);
    // A peer pushing votes is not held up by what the owner is busy with.
    if (auto messages = api::take_consensus_messages(prepared)) {
      const bool posted = shared.try_post([messages = std::move(*messages)](node::NodeState& state) mutable {
        node::handle_messages(state, messages, std::nullopt, Clock::now());
      });
      return posted ? api::json_answer(nlohmann::json::object()) : api::busy_answer();
    }
    auto changed = shared.try_change(
        [&](node::NodeState& state) { return api::route_api(state, request, Clock::now(), &prepared); });
    if (!changed) return api::busy_answer();
    outcome = std::move(*changed);
  } else {
    ReaderLock hold(shared.lock());
    outcome = api::read_api(shared.view(), request, Clock::now());
  }
  if (outcome.relay) channel.send(std::move(*outcome.relay));
  if (outcome.faucet_forward) return api::pass_faucet_request_on(std::move(*outcome.faucet_forward));
  return std::move(outcome.response);
}

// L1_MAX_CONNECTIONS and L1_MAX_CONNECTIONS_PER_ADDRESS, when set, replace the
// server's caps on open connections (in all, and from one address other than loopback).
Result<void, std::string> connection_caps(api::ServerOptions& server) {
  constexpr std::uint64_t kMostConnections = 1'000'000;
  for (auto [name, cap] : {std::pair{"L1_MAX_CONNECTIONS", &server.max_connections},
                           std::pair{"L1_MAX_CONNECTIONS_PER_ADDRESS", &server.max_per_address}}) {
    const char* text = std::getenv(name);
    if (text == nullptr) continue;
    const ParsedNumber n = parse_unsigned(text, kMostConnections);
    if (n.error || n.value == 0) {
      return Err{std::string(name) + " must be a whole number from 1 to " + std::to_string(kMostConnections)};
    }
    *cap = static_cast<std::size_t>(n.value);
  }
  return {};
}

// The optional metrics port (L1_METRICS_PORT): Prometheus text at
// /metrics, nothing else. Off when the variable is not set.
Result<std::unique_ptr<api::Server>, std::string> metrics_server(node::Node& node, const node::PeerShared& peers,
                                                                 node::RunFigures& run, const api::Server& main) {
  const char* text = std::getenv("L1_METRICS_PORT");
  if (text == nullptr) return std::unique_ptr<api::Server>();
  const ParsedNumber port = parse_unsigned(text, 65535);
  if (port.error || port.value == 0) return Err{std::string("L1_METRICS_PORT must be a port number")};
  std::uint64_t start_height = 0;
  {
    ReaderLock hold(node.lock());
    start_height = node.view().tip.height();
  }
  api::ServerOptions options;
  options.port = static_cast<std::uint16_t>(port.value);
  options.workers = 2;
  api::PageHandler pages = [&node, &peers, &run, &main, start_height](std::string_view path) {
    if (path != "/metrics") return api::error_answer(404, "Not found");
    const api::ServerFigures connections = main.figures();
    node::OutsideFigures outside{start_height,
                                 peers.reachable.load(),
                                 peers.meter.lag(),
                                 connections.open_connections,
                                 connections.refused_connections,
                                 connections.busy_answers,
                                 peers.heights.snapshot(),
                                 &run,
                                 Clock::now()};
    ReaderLock hold(node.lock());
    return api::Response{.content_type = "text/plain; version=0.0.4",
                         .body = node::metrics_text(node.view(), outside)};
  };
  auto server = std::make_unique<api::Server>(
      std::move(options), [](const api::RequestFacts&) { return api::error_answer(404, "Not found"); },
      std::move(pages));
  if (auto listening = server->listen(); !listening) return Err{listening.error()};
  return server;
}

}  // namespace

Result<void, std::string> start_node(const node::NodeOptions& options, const ServeOptions& serve) {
  node::set_log_format(options.log_format);
  // Before any thread exists, so that every thread inherits the mask and
  // only the signal thread takes the stop signals.
  node::block_stop_signals();
  static auto* const stop_targets = new StopTargets();
  spawn_detached("signals", [] { stop_on_signal(*stop_targets); });
  // A transaction's witness is verified once: at admission, or when its
  // block first arrives. Lives as long as the process.
  static auto* const verified = new node::VerifiedWitnesses();
  ledger::install_witness_memo(verified);
  auto faucet_per_minute = node::faucet_per_minute_setting();
  if (!faucet_per_minute) return Err{faucet_per_minute.error()};
  api::ServerOptions server_options;
  if (auto set = connection_caps(server_options); !set) return set;
  auto opened = node::open_data_folder(options);
  if (!opened) return Err{opened.error()};
  if (*faucet_per_minute) (*opened)->faucet_per_minute = **faucet_per_minute;
  auto node = std::make_unique<node::Node>(std::move(*opened));

  {
    ReaderLock hold(node->lock());
    const node::NodeState& state = node->view();
    const std::size_t peers = state.peers.size();
    node::print_line("Chain loaded at block " + std::to_string(state.tip.height()) + " (" +
                     (node::is_validator(state) ? "this node is a validator" : "not validating yet") + ", " +
                     std::to_string(peers) + " peer" + (peers == 1 ? "" : "s") + ").");
  }

  server_options.port = options.port;
  std::string fingerprint;
  if (serve.https) {
    auto files = api::tls_files(options.data_folder);
    if (!files) return Err{files.error()};
    if (files->created) node::print_line("Made a new TLS certificate in " + files->certificate.string() + ".");
    server_options.tls = api::TlsSetting{.certificate_file = files->certificate, .key_file = files->key};
    fingerprint = files->fingerprint;
  }
  server_options.site_folder = options.site_folder;
  server_options.io_threads = 2;
  // Blocks, proposals and answers of megabytes are made and freed many times a second: they stay
  // in the heaps rather than being mapped and faulted in anew each time. The server trims the
  // heaps once a crowd of large requests has gone.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // Every connection is an open file; the rest of the node needs a few hundred.
  const std::uint64_t open_files = api::raise_open_file_limit();
  if (open_files < server_options.max_connections + 512) {
    node::print_line("This system allows " + std::to_string(open_files) + " open files, so fewer than " +
                     std::to_string(server_options.max_connections) + " connections can be held at once.");
  }
  node::Node& shared = *node;
  auto relay = std::make_unique<node::RelayChannel>();
  node::RelayChannel& channel = *relay;
  // Peer threads pause between passes; news (a new consensus message, a new
  // block) wakes them so it travels on at once.
  auto peer_shared = std::make_unique<node::PeerShared>();
  node::PeerShared& together = *peer_shared;
  node::PeerWakeup& wakeup = together.wakeup;
  std::uint64_t start_height = 0;
  {
    ReaderLock hold(node->lock());
    start_height = node->view().tip.height();
  }
  auto run_figures = std::make_unique<node::RunFigures>(start_height);
  node::RunFigures& run = *run_figures;
  api::Server server(std::move(server_options), [&shared, &channel, &run](const api::RequestFacts& request) {
    const Clock::time_point began = Clock::now();
    api::Response response = answer_api(shared, channel, request);
    run.observe_request(request.path, response.status,
                        std::chrono::duration<double>(Clock::now() - began).count());
    return response;
  });
  if (auto listening = server.listen(); !listening) return listening;
  auto metrics = metrics_server(shared, together, run, server);
  if (!metrics) return Err{metrics.error()};
  // Declared after what it names, so that it forgets them before they go.
  const StopTargetsScope forget_targets(*stop_targets);
  {
    MutexLock hold(stop_targets->mu);
    stop_targets->node = node.get();
    stop_targets->servers.push_back(&server);
    if (*metrics) stop_targets->servers.push_back(metrics->get());
    // A stop asked for during start-up.
    if (node::stopping()) stop_holding_node_lock(*node);
  }

  // The bound port: with port 0 the system chose it.
  const std::string port = std::to_string(server.port());
  node::print_line("On this computer:  http://localhost:" + port);
  // A phone needs HTTPS for the wallet to keep keys; it checks the certificate by its fingerprint.
  const std::string certificate = " (certificate SHA-256 " + fingerprint + ")";
  if (auto address = local_network_address()) {
    node::print_line("On the same Wi-Fi: " + std::string(serve.https ? "https://" : "http://") + *address + ":" + port +
                     (serve.https ? certificate : ""));
  } else if (serve.https) {
    node::print_line("HTTPS on port " + port + certificate);
  }
  if (options.open_browser) {
    const std::string url = "http://localhost:" + port;
    if (!open_in_browser(url)) node::print_line("Open " + url + " in your browser.");
  }

  std::vector<std::string> peers;
  {
    ReaderLock hold(node->lock());
    peers = node->view().peers;
  }
  if (*metrics) spawn_detached("metrics", [serving = metrics->get()] { serving->serve(); });
  spawn_detached("owner", [&shared, &together, &run] { own_node(shared, together, run); });
  spawn_detached("relay", [&channel, peers, &together] { node::relay_loop(channel, peers, &together.sightings); });
  for (std::size_t position = 0; position < peers.size(); ++position) {
    node::PeerTiming timing;
    timing.sleep = [&wakeup](std::chrono::milliseconds pause, std::uint64_t news_seen) {
      // A failing peer is retried at its own pace, whatever the news.
      if (pause >= node::kFailurePause) {
        std::this_thread::sleep_for(pause);
      } else {
        wakeup.wait(pause, news_seen);
      }
    };
    spawn_detached("peer-" + std::to_string(position + 1),
                   [&shared, url = peers[position], position, timing, &together] {
                     node::peer_loop(shared, url, position, timing, together);
                   });
  }
  node::readiness_figures().started.store(true);
  if (node::fault_point_reached("http-server-stops")) server.stop();
  try {
    // Starts the HTTP workers and returns only when they have ended.
    server.serve();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  } catch (...) {
    fatal("threads should not terminate unexpectedly");
  }
  // Stopped by a signal: the signal thread ends the process.
  if (node::stopping()) stop_holding_node_lock(shared);
  // The workers never end while the node runs; the process ends here without
  // freeing the state the other threads still use.
  fatal("threads should not terminate unexpectedly");
}

}  // namespace l1::cli
