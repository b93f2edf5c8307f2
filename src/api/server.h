// The node's one HTTP/1.1 port: workers, request limits, the local flag and the
// headers every answer carries. The HTTP library stays behind this file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/response.h"
#include "util/result.h"

namespace l1::api {

// What an API handler learns of a request; the views live as long as the call.
struct RequestFacts {
  std::string_view method;  // "GET", "POST", ...
  std::string_view path;    // after "/api/", not percent-decoded
  std::string_view query;   // after the first "?", without it; empty when none
  std::string_view body;
  bool local = false;  // from this computer and not through a proxy
  bool passed_on = false;  // carries kPassedOnHeader: another node handed it on
  // Who asked: the first address a forwarding header names, else the socket's peer address.
  std::string_view client;
  bool client_loopback = false;  // the socket's peer is loopback and no forwarding header is present
};

// Connection figures for the metrics; counters only grow.
struct ServerFigures {
  std::uint64_t open_connections = 0;
  std::uint64_t refused_connections = 0;  // closed at accept: over a connection cap
  std::uint64_t busy_answers = 0;         // answered 503 because the work queue was full
};

// Marks a faucet request that one node passes on to another, so that it is
// passed on at most once more and never goes round in circles.
inline constexpr std::string_view kPassedOnHeader = "L1-Passed-On";

// Answers every /api/ request once its body is read; called from any worker thread.
using ApiHandler = std::function<Response(const RequestFacts&)>;

struct ServerOptions {
  std::string host = "0.0.0.0";
  std::uint16_t port = 0;  // 0 = any free port
  std::optional<std::filesystem::path> site_folder;
  int workers = 32;
};

// Answers GET requests outside /api/ in place of the wallet site, for a
// server that serves something else (such as metrics); gets the path.
using PageHandler = std::function<Response(std::string_view path)>;

class Server {
 public:
  Server(ServerOptions options, ApiHandler api, PageHandler pages = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the port; on failure "cannot listen on port {}: {}".
  Result<void, std::string> listen();
  // The bound port (the chosen one when the options asked for 0).
  std::uint16_t port() const;
  // Answers requests on the workers until stop(); returns once they have finished.
  void serve();
  // Safe from any thread, before, during or after serve().
  void stop();
  // Safe from any thread.
  ServerFigures figures() const;

 private:
  class Listener;
  std::unique_ptr<Listener> listener_;
};

// The most body bytes a request to this path may carry: 8,388,608 for exactly "/api/block",
// "/api/commit", "/api/evidence" and "/api/consensus"; 204,800 for everything else.
std::size_t body_limit(std::string_view full_path);

// True for a loopback peer (127.x.y.z, ::1, ::ffff:127.x.y.z) whose request carries no
// forwarding header (fly-client-ip, x-forwarded-for).
bool is_local(std::string_view remote_address, bool has_forwarding_header);

}  // namespace l1::api
