// The node's one HTTP/1.1 port on Boost.Beast and Boost.Asio: a few I/O threads accept and
// hold every connection (connection.cpp), the workers answer complete requests.
#include "api/server.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "api/server_core.h"
#include "util/fatal.h"

namespace l1::api {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Caps that body_limit returns: 8,388,608 bytes (8 × 1024 × 1024) for the four large paths, and
// 204,800 bytes (200 × 1024) for every other path.
constexpr std::size_t kLargeBodyLimit = 8'388'608;
constexpr std::size_t kBodyLimit = 204'800;
// After a failed accept (out of open files, most likely) before the next try.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// Held bytes past which the heaps are trimmed once the budget has drained again.
constexpr std::size_t kSwollen = 64u << 20;
// give_back trims only once held bytes fall to 4 MiB or less after having reached kSwollen. A
// budget must climb to 64 MiB and drain to 4 MiB before each trim, so releases that hover around a
// single threshold never trim again and again.
constexpr std::size_t kDrained = 4u << 20;

bool is_loopback(const asio::ip::address& address) {
  if (address.is_loopback()) return true;
  return address.is_v6() && address.to_v6().is_v4_mapped() &&
         asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
}

// If the peer address cannot be read, the socket is dropped before it is counted, and its
// destructor closes it. A connection over a cap is counted in `refused` for figures() and closed
// at once. Only a connection that enter() accepted reaches serve_connection, which expects it to
// be counted already.
void admit(ServerCore& core, tcp::socket socket) {
  error_code ec;
  const tcp::endpoint remote = socket.remote_endpoint(ec);
  if (ec) return;
  std::string peer = remote.address().to_string();
  const bool loopback = is_loopback(remote.address());
  if (!core.connections.enter(peer, loopback)) {
    core.refused.fetch_add(1, std::memory_order_relaxed);
    socket.close(ec);
    return;
  }
  // Disables Nagle's algorithm so small answers go out without waiting for an ACK. If setting the
  // option fails, the error is ignored and the connection is still served.
  socket.set_option(tcp::no_delay(true), ec);
  serve_connection(core, std::move(socket), std::move(peer), loopback);
}

// Each completion re-arms the accept from inside its handler, so only one accept is outstanding at
// a time. Each socket gets its own strand. After a failed accept, such as one that runs out of
// file descriptors, a timer delays the next try by kAcceptPause. The handler shares ownership of
// that timer, which keeps it alive until it fires.
void accept_next(ServerCore& core) {
  core.acceptor.async_accept(asio::make_strand(core.io), [&core](error_code ec, tcp::socket socket) {
    // An aborted or closed acceptor means stop() or serve()'s cleanup has run, so the loop ends
    // here instead of re-arming.
    if (ec == asio::error::operation_aborted || !core.acceptor.is_open()) return;
    if (ec) {
      auto pause = std::make_shared<asio::steady_timer>(core.io, kAcceptPause);
      pause->async_wait([&core, pause](error_code) { accept_next(core); });
      return;
    }
    admit(core, std::move(socket));
    accept_next(core);
  });
}

}  // namespace

// A share that may not be refused is simply added, and it can push held_ past limit_. A refusable
// share must pass the limit check, and the CAS loop applies the check and the addition together.
// The test is written as held > limit_ - bytes, which cannot overflow. For example, with a 256 MiB
// limit, 250 MiB held and a request for 8 MiB: 250 > 248, so the request is refused. On a lost
// race, compare_exchange_weak reloads `held` and the check runs again.
bool MemoryBudget::take(std::size_t bytes, bool may_refuse) {
  if (!may_refuse) {
    note_held(held_.fetch_add(bytes, std::memory_order_relaxed) + bytes);
    return true;
  }
  std::size_t held = held_.load(std::memory_order_relaxed);
  do {
    if (bytes > limit_ || held > limit_ - bytes) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  note_held(held + bytes);
  return true;
}

// The load before the store avoids writing the shared flag on every take once it is already set.
void MemoryBudget::note_held(std::size_t held) {
  if (held >= kSwollen && !swollen_.load(std::memory_order_relaxed)) swollen_.store(true, std::memory_order_relaxed);
}

// exchange clears the flag, so only one of several concurrent callers trims for each swell.
// malloc_trim(0) asks glibc to hand free heap pages back to the system.
void MemoryBudget::give_back(std::size_t bytes) {
  const std::size_t held = held_.fetch_sub(bytes, std::memory_order_relaxed) - bytes;
  if (held <= kDrained && swollen_.exchange(false, std::memory_order_relaxed)) ::malloc_trim(0);
}

// The lock makes the total check, the per-address check and both increments one step. open_ is
// atomic only so that open() can read it without the lock.
bool ConnectionCount::enter(const std::string& address, bool loopback) {
  MutexLock hold(mu_);
  if (open_.load(std::memory_order_relaxed) >= total_limit_) return false;
  if (counted_per_address(loopback)) {
    // operator[] inserts a zero count for a new address. If per_address_limit_ is 0, that fresh
    // entry is refused and erased at once, so no zero entry stays in the map.
    std::size_t& count = per_address_[address];
    if (count >= per_address_limit_) {
      if (count == 0) per_address_.erase(address);
      return false;
    }
    ++count;
  }
  open_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// Each call must match one successful enter() with the same address and loopback flag. An address
// is erased when its count reaches zero, so the map holds only addresses that still have open
// connections.
void ConnectionCount::leave(const std::string& address, bool loopback) {
  MutexLock hold(mu_);
  open_.fetch_sub(1, std::memory_order_relaxed);
  if (!counted_per_address(loopback)) return;
  auto found = per_address_.find(address);
  if (found != per_address_.end() && --found->second == 0) per_address_.erase(found);
}

// A count below 1 is raised to 1 for the I/O concurrency hint and for both pools, so an option of
// 0 still gives one thread each.
ServerCore::ServerCore(ServerOptions options_in, ApiHandler api_in, PageHandler pages_in)
    : options(std::move(options_in)),
      api(std::move(api_in)),
      pages(std::move(pages_in)),
      budget(options.memory_budget),
      connections(options.max_connections, options.max_per_address, options.loopback_exempt),
      io(std::max(options.io_threads, 1)),
      acceptor(io),
      workers(static_cast<std::size_t>(std::max(options.workers, 1))),
      waiting_work(static_cast<std::size_t>(std::max(options.waiting_threads, 1))) {}

Server::Server(ServerOptions options, ApiHandler api, PageHandler pages) {
  // A worker that cannot be started throws from inside the pool's constructor, and cleaning
  // up there would wait forever for the workers already running; so nothing catches it and
  // the process stops from the terminate handler, before any unwinding.
  const std::terminate_handler previous = std::set_terminate([] { fatal("failed to spawn thread"); });
  core_ = std::make_unique<ServerCore>(std::move(options), std::move(api), std::move(pages));
  // Restoring the previous handler limits the fatal message to thread creation inside this
  // constructor.
  std::set_terminate(previous);
}

Server::~Server() {
  // Workers first: a handler still running may post its answer to the I/O context.
  stop_workers();
}

// Both serve() and the destructor call this. It stops and joins the answering pool first, then the
// pool for delayed answers.
void Server::stop_workers() {
  for (asio::thread_pool* pool : {&core_->workers, &core_->waiting_work}) {
    pool->stop();
    pool->join();
  }
}

// The TLS context is built only once, so a later listen() reuses it. The options turn off SSLv2,
// SSLv3, TLS 1.0 and TLS 1.1. Each step runs only while `ec` is clear, so the first error is the
// one reported.
Result<void, std::string> Server::listen() {
  if (core_->options.tls && !core_->tls) {
    asio::ssl::context context(asio::ssl::context::tls_server);
    error_code ec;
    context.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                            asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                            asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use,
                        ec);
    if (!ec) context.use_certificate_chain_file(core_->options.tls->certificate_file.string(), ec);
    if (!ec) context.use_private_key_file(core_->options.tls->key_file.string(), asio::ssl::context::pem, ec);
    if (ec) return Err("cannot use the TLS certificate: " + ec.message());
    core_->tls.emplace(std::move(context));
  }
  // Closing the acceptor on failure leaves it shut, so serve() skips the accept loop and goes
  // straight to cleanup.
  auto failed = [this](const error_code& ec) -> Result<void, std::string> {
    error_code ignored;
    core_->acceptor.close(ignored);
    return Err("cannot listen on port " + std::to_string(core_->options.port) + ": " + ec.message());
  };
  error_code ec;
  // make_address parses a literal IP only, so a host name fails here as an error.
  const asio::ip::address address = asio::ip::make_address(core_->options.host, ec);
  if (ec) return failed(ec);
  const tcp::endpoint endpoint(address, core_->options.port);
  core_->acceptor.open(endpoint.protocol(), ec);
  if (ec) return failed(ec);
  // Reuse a port left in TIME_WAIT; Linux still refuses one another listener holds.
  core_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) core_->acceptor.bind(endpoint, ec);
  if (!ec) core_->acceptor.listen(tcp::acceptor::max_listen_connections, ec);
  if (ec) return failed(ec);
  // With port 0 the kernel chose the port, so it is read back for port(). If local_endpoint fails,
  // the port read back is 0.
  core_->port = core_->acceptor.local_endpoint(ec).port();
  return {};
}

std::uint16_t Server::port() const { return core_->port; }

// The I/O context runs on the caller's thread and on io_threads - 1 extra threads until stop()
// makes every run() return. If stop() came first or listen() failed, no accept is queued and only
// the cleanup runs.
void Server::serve() {
  if (!core_->stopped.load() && core_->acceptor.is_open()) {
    accept_next(*core_);
    std::vector<std::thread> more;
    try {
      for (int i = 1; i < core_->options.io_threads; ++i) {
        more.emplace_back([this] {
          ::pthread_setname_np(::pthread_self(), "http-io");
          core_->io.run();
        });
      }
    } catch (const std::system_error&) {
      // An I/O thread that cannot be created ends the process through fatal.
      fatal("failed to spawn thread");
    }
    core_->io.run();
    for (std::thread& thread : more) thread.join();
  }
  stop_workers();
  error_code ignored;
  core_->acceptor.close(ignored);
}

// stop() does no cleanup itself. It only sets the flag and makes every io.run() return; the thread
// in serve() then stops the workers and closes the acceptor.
void Server::stop() {
  core_->stopped.store(true);
  core_->io.stop();
}

// Each counter is loaded separately with relaxed order, so the three figures need not come from
// the same instant.
ServerFigures Server::figures() const {
  return ServerFigures{.open_connections = core_->connections.open(),
                       .refused_connections = core_->refused.load(std::memory_order_relaxed),
                       .busy_answers = core_->busy.load(std::memory_order_relaxed)};
}

// The match is exact, so "/api/blocks" or "/api/block/" gets the 204,800-byte limit.
std::size_t body_limit(std::string_view full_path) {
  for (std::string_view large : {"/api/block", "/api/commit", "/api/evidence", "/api/consensus"}) {
    if (full_path == large) return kLargeBodyLimit;
  }
  return kBodyLimit;
}

bool is_local(std::string_view remote_address, bool has_forwarding_header) {
  if (has_forwarding_header) return false;
  std::string text(remote_address);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return reinterpret_cast<const std::uint8_t*>(&v4.s_addr)[0] == 127;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

// Raises the soft limit to the hard one. The result is 0 only when getrlimit fails. If setrlimit
// fails, the unchanged soft limit is returned, and RLIM_INFINITY becomes the largest uint64_t.
std::uint64_t raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max() : limit.rlim_cur;
}

}  // namespace l1::api
