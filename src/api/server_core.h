// What every connection of one server shares: the handlers, the limits and their counters,
// the I/O context that holds the connections and the workers that answer them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "api/server.h"
#include "util/mutex.h"

namespace l1::api {

// Bytes held for request bodies and answers; a share is taken before it is held.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::size_t limit) : limit_(limit) {}
  // False, taking nothing, when `bytes` does not fit and may be refused; small shares are
  // counted but never refused, so the budget cannot silence the node's small answers.
  bool take(std::size_t bytes, bool may_refuse);
  // Once a crowd of large bodies or answers has come and gone, the heaps they were held in
  // go back to the system.
  void give_back(std::size_t bytes);

 private:
  void note_held(std::size_t held);

  std::size_t limit_;
  std::atomic<std::size_t> held_ = 0;
  std::atomic<bool> swollen_ = false;  // held passed kSwollen since the heaps were last trimmed
};

// Open connections, in total and per remote address.
class ConnectionCount {
 public:
  ConnectionCount(std::size_t total, std::size_t per_address, bool loopback_exempt)
      : total_limit_(total), per_address_limit_(per_address), loopback_exempt_(loopback_exempt) {}
  // False when the connection would pass a cap; then nothing is counted.
  bool enter(const std::string& address, bool loopback) L1_EXCLUDES(mu_);
  void leave(const std::string& address, bool loopback) L1_EXCLUDES(mu_);
  std::size_t open() const { return open_.load(std::memory_order_relaxed); }

 private:
  bool counted_per_address(bool loopback) const { return !(loopback && loopback_exempt_); }

  std::size_t total_limit_;
  std::size_t per_address_limit_;
  bool loopback_exempt_;
  std::atomic<std::size_t> open_ = 0;
  Mutex mu_;
  std::unordered_map<std::string, std::size_t> per_address_ L1_GUARDED_BY(mu_);
};

struct ServerCore {
  ServerCore(ServerOptions options_in, ApiHandler api_in, PageHandler pages_in);

  const ServerOptions options;
  const ApiHandler api;
  const PageHandler pages;
  std::uint16_t port = 0;

  // Declared before the I/O context and the workers: connections still held by their
  // queues count themselves out when those are destroyed.
  MemoryBudget budget;
  ConnectionCount connections;
  std::atomic<std::uint64_t> refused = 0;
  std::atomic<std::uint64_t> busy = 0;
  std::atomic<std::size_t> waiting = 0;  // complete requests not yet taken by a worker
  std::atomic<bool> stopped = false;
  std::optional<boost::asio::ssl::context> tls;  // set by listen() when the options ask for TLS

  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor;
  boost::asio::thread_pool workers;
  boost::asio::thread_pool waiting_work;  // answers that wait on other nodes (Response::later)
};

// Serves one accepted connection until it closes; counted in `core.connections` already.
void serve_connection(ServerCore& core, boost::asio::ip::tcp::socket socket, std::string peer, bool loopback);

}  // namespace l1::api
