// The node's one HTTP/1.1 port: connections held on a few I/O threads, complete requests
// answered by workers, request limits, the local flag and the headers every answer carries.
// The HTTP library stays behind this file.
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
  // From the person running this node: loopback, not through a proxy, and neither another
  // web page (Origin) nor a rebound name (Host) behind it.
  bool local = false;
  bool passed_on = false;  // carries kPassedOnHeader: another node handed it on
  // Who asked: the first address a forwarding header names, else the socket's peer address.
  std::string_view client;
  bool client_loopback = false;  // the socket's peer is loopback and no forwarding header is present
};

// Connection figures for the metrics; all but open_connections only grow.
struct ServerFigures {
  std::uint64_t open_connections = 0;     // held right now
  std::uint64_t refused_connections = 0;  // closed at accept: over a connection cap
  std::uint64_t busy_answers = 0;         // answered 503 because the node was busy
};

// Marks a faucet request that one node passes on to another, so that it is
// passed on at most once more and never goes round in circles.
inline constexpr std::string_view kPassedOnHeader = "L1-Passed-On";

// Answers every /api/ request once its body is read; called from any worker thread.
using ApiHandler = std::function<Response(const RequestFacts&)>;

// HTTPS beside plain HTTP on the same port: a connection whose first byte opens a TLS
// handshake is served over TLS with this certificate and key (PEM files).
struct TlsSetting {
  std::filesystem::path certificate_file;
  std::filesystem::path key_file;
};

struct ServerOptions {
  std::string host = "0.0.0.0";
  std::uint16_t port = 0;  // 0 = any free port
  std::optional<std::filesystem::path> site_folder;
  int workers = 32;
  int io_threads = 1;  // hold the connections; they never run a handler
  int waiting_threads = 4;  // finish answers that wait on other nodes (Response::later)
  std::size_t max_connections = 10'000;
  std::size_t max_per_address = 256;
  bool loopback_exempt = true;  // loopback peers count only towards max_connections
  std::size_t queue_limit = 1'024;  // complete requests waiting for a worker; then 503
  // Request bodies being read and answers being written, across all connections; a large
  // body or answer that does not fit is answered 503.
  std::size_t memory_budget = 256u << 20;
  std::optional<TlsSetting> tls = std::nullopt;  // none: plain HTTP only
};

// Answers GET requests outside /api/ in place of the wallet site, for a
// server that serves something else (such as metrics); gets the path.
using PageHandler = std::function<Response(std::string_view path)>;

struct ServerCore;

class Server {
 public:
  Server(ServerOptions options, ApiHandler api, PageHandler pages = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Loads the TLS certificate when one is set, then binds the port; on failure
  // "cannot use the TLS certificate: {}" or "cannot listen on port {}: {}".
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
  void stop_workers();

  std::unique_ptr<ServerCore> core_;
};

// The most body bytes a request to this path may carry: 8,388,608 for exactly "/api/block",
// "/api/commit", "/api/evidence" and "/api/consensus"; 204,800 for everything else.
std::size_t body_limit(std::string_view full_path);

// True for a loopback peer (127.x.y.z, ::1, ::ffff:127.x.y.z) whose request carries no
// forwarding header (see kForwardingHeaders).
bool is_local(std::string_view remote_address, bool has_forwarding_header);

// Headers a proxy adds; any of them present, whatever its value, makes a request not local.
inline constexpr std::string_view kForwardingHeaders[] = {
    "Forwarded", "X-Forwarded-For", "X-Real-IP", "Fly-Client-IP", "X-Client-IP", "True-Client-IP",
    "CF-Connecting-IP"};

// Raises this process's open-file limit to what the system allows; answers the new limit.
std::uint64_t raise_open_file_limit();

}  // namespace l1::api
