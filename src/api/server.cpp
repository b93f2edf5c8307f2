// The node's one HTTP/1.1 port on cpp-httplib. The library parses requests and writes
// answers; the connection loop, the body limits and the common headers are ours.
#include "api/server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "api/site.h"

namespace l1::api {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using HandlerResponse = httplib::Server::HandlerResponse;

constexpr std::size_t kLargeBodyLimit = 8'388'608;
constexpr std::size_t kBodyLimit = 204'800;
constexpr std::string_view kApiPrefix = "/api/";

constexpr std::size_t kRequestsPerConnection = 100;
constexpr int kKeepAliveSeconds = 5;
constexpr int kIoTimeoutSeconds = 5;        // the longest wait for one read or write
constexpr std::size_t kHeadLimit = 65'536;  // request line and headers together
constexpr milliseconds kStopCheck{100};     // how often an idle connection looks for stop()
constexpr milliseconds kLingerTime{2'000};  // see close_after_refusal

// Set while a request is answered on this worker when bytes of it may be left unread, so the
// connection cannot carry another request after this answer.
thread_local bool t_close_connection = false;

// Waits until fd is ready for events: 1, or 0 when the time ran out, or -1 on an error.
int wait_for(int fd, short events, milliseconds timeout) {
  pollfd entry{.fd = fd, .events = events, .revents = 0};
  auto deadline = Clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    int ready = ::poll(&entry, 1, static_cast<int>(std::max<milliseconds::rep>(left.count(), 0)));
    if (ready >= 0) return ready > 0 ? 1 : 0;
    if (errno != EINTR) return -1;
  }
}

void socket_address(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  int got = peer ? ::getpeername(fd, raw, &size) : ::getsockname(fd, raw, &size);
  std::array<char, NI_MAXHOST> host{};
  std::array<char, NI_MAXSERV> service{};
  if (got != 0 || ::getnameinfo(raw, size, host.data(), host.size(), service.data(), service.size(),
                                NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return;
  }
  ip = host.data();
  port = std::atoi(service.data());
}

// The headers every answer carries, in the order they are sent.
constexpr std::array<std::string_view, 5> kHeaderOrder = {"Content-Type", "Access-Control-Allow-Origin",
                                                          "Access-Control-Allow-Headers",
                                                          "Access-Control-Allow-Methods", "Cache-Control"};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// A response head with the common headers first, in their order, then the library's framing
// headers as it wrote them. The library keeps headers sorted by name, so it cannot do this.
std::string in_header_order(std::string_view head) {
  if (!head.starts_with("HTTP/") || !head.ends_with("\r\n\r\n")) return std::string(head);
  std::string_view status_line = head.substr(0, head.find("\r\n") + 2);
  std::string_view rest = head.substr(status_line.size(), head.size() - status_line.size() - 2);
  std::vector<std::pair<std::size_t, std::string_view>> lines;
  while (!rest.empty()) {
    std::string_view line = rest.substr(0, rest.find("\r\n") + 2);
    rest.remove_prefix(line.size());
    std::string_view name = line.substr(0, line.find(':'));
    std::size_t rank = 0;
    while (rank < kHeaderOrder.size() && !equals_ignoring_case(name, kHeaderOrder[rank])) ++rank;
    lines.emplace_back(rank, line);
  }
  std::stable_sort(lines.begin(), lines.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string ordered(status_line);
  for (const auto& line : lines) ordered += line.second;
  return ordered + "\r\n";
}

// One accepted connection, read through a small buffer (the library reads request lines a
// byte at a time). Until allow_body() the reads stop after kHeadLimit bytes, which bounds the
// request line and headers; the body has its own limit.
//
// The library refuses a target with a second "?", which is allowed in a query; so the request
// line passes to it with every "?" after the first replaced, and target() keeps the line as sent.
class SocketStream final : public httplib::Stream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}

  void start_request() {
    head_left_ = kHeadLimit;
    request_line_.clear();
    in_request_line_ = true;
    order_head_ = false;
  }
  void allow_body() { head_left_ = SIZE_MAX; }
  bool has_buffered() const { return start_ < end_; }

  // The request target as sent: the second word of the request line, as the library splits it.
  std::string target() const {
    std::size_t word = 0;
    for (std::size_t at = 0; at < request_line_.size();) {
      std::size_t end = std::min(request_line_.find(' ', at), request_line_.size());
      if (end > at && ++word == 2) return request_line_.substr(at, end - at);
      at = end + 1;
    }
    return {};
  }

  bool is_readable() const override {
    return has_buffered() || wait_for(fd_, POLLIN, std::chrono::seconds(kIoTimeoutSeconds)) > 0;
  }
  bool is_writable() const override {
    return wait_for(fd_, POLLOUT, std::chrono::seconds(kIoTimeoutSeconds)) > 0;
  }

  ssize_t read(char* ptr, size_t size) override {
    size = std::min(size, head_left_);
    if (size == 0) return -1;
    if (!has_buffered()) {
      if (size >= buffer_.size()) return take(ptr, receive(ptr, size));
      ssize_t got = receive(buffer_.data(), buffer_.size());
      if (got <= 0) return got;
      start_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
    std::size_t n = std::min(size, end_ - start_);
    std::memcpy(ptr, buffer_.data() + start_, n);
    start_ += n;
    return take(ptr, static_cast<ssize_t>(n));
  }

  // The next write is the head of an answer (the library writes it whole, in one call).
  void order_next_head() { order_head_ = true; }

  using httplib::Stream::write;
  ssize_t write(const char* ptr, size_t size) override {
    if (order_head_) {
      order_head_ = false;
      std::string head = in_header_order({ptr, size});
      return send_all(head.data(), head.size()) ? static_cast<ssize_t>(size) : -1;
    }
    return send_all(ptr, size) ? static_cast<ssize_t>(size) : -1;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    socket_address(fd_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    socket_address(fd_, false, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  bool send_all(const char* ptr, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
      if (!is_writable()) return false;
      ssize_t sent = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL);
      if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (sent < 0) return false;
      done += static_cast<std::size_t>(sent);
    }
    return true;
  }
  ssize_t receive(char* ptr, std::size_t size) {
    if (!is_readable()) return -1;
    for (;;) {
      ssize_t got = ::recv(fd_, ptr, size, 0);
      if (got >= 0 || errno != EINTR) return got;
    }
  }
  ssize_t take(char* ptr, ssize_t got) {
    if (got <= 0) return got;
    if (head_left_ != SIZE_MAX) head_left_ -= static_cast<std::size_t>(got);
    for (ssize_t i = 0; i < got && in_request_line_; ++i) {
      if (ptr[i] == '\n') {
        in_request_line_ = false;
        request_line_.erase(request_line_.find_last_not_of('\r') + 1);
        break;
      }
      bool later_mark = ptr[i] == '?' && request_line_.find('?') != std::string::npos;
      request_line_ += ptr[i];
      if (later_mark) ptr[i] = '&';
    }
    return got;
  }

  int fd_;
  std::size_t head_left_ = kHeadLimit;
  std::string request_line_;
  bool in_request_line_ = false;
  bool order_head_ = false;
  std::array<char, 4096> buffer_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// The connection this worker is answering on (the library's hooks see only the request).
thread_local SocketStream* t_connection = nullptr;

// The client may still be sending the body we refused. Closing at once would reset the
// connection, which can destroy our answer before the client has read it; so end our side,
// then discard what still arrives for a short while or until the client closes.
void close_after_refusal(int fd) {
  ::shutdown(fd, SHUT_WR);
  auto deadline = Clock::now() + kLingerTime;
  std::array<char, 16384> sink{};
  for (;;) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || wait_for(fd, POLLIN, left) <= 0) break;
    ssize_t got = ::recv(fd, sink.data(), sink.size(), 0);
    if (got == 0 || (got < 0 && errno != EINTR)) break;
  }
  ::close(fd);
}

struct Target {
  std::string_view path;
  std::string_view query;
};

Target split_target(std::string_view target) {
  std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return {target, {}};
  return {target.substr(0, mark), target.substr(mark + 1)};
}

// The methods whose bodies the library hands to a content reader.
bool reads_body(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

bool carries_body(const httplib::Request& req) {
  return req.has_header("Transfer-Encoding") ||
         (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
}

// A Content-Length value: decimal digits only.
std::optional<std::uint64_t> parse_length(std::string_view text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

void replace_header(httplib::Response& res, const char* name, std::string value) {
  res.headers.erase(name);
  res.headers.emplace(name, std::move(value));
}

void put(httplib::Response& res, Response answer) {
  res.status = answer.status;
  res.body = std::move(answer.body);
  replace_header(res, "Content-Type", std::move(answer.content_type));
}

// The body of a request to an /api/ path, never more than limit + 1 bytes of it; or the
// error answer. Framing that could be read two ways (two lengths, a length beside chunked,
// a coding other than chunked) is refused rather than guessed.
Result<std::string, Response> read_body(const httplib::Request& req, const httplib::ContentReader& reader,
                                        std::size_t limit) {
  Response unreadable = error_answer(400, "Could not read the request");
  Response too_large = error_answer(413, "Request too large");
  bool chunked = req.has_header("Transfer-Encoding");
  std::uint64_t declared = 0;
  if (chunked) {
    if (req.get_header_value_count("Transfer-Encoding") != 1 ||
        !equals_ignoring_case(req.get_header_value("Transfer-Encoding"), "chunked") ||
        req.has_header("Content-Length")) {
      return Err(std::move(unreadable));
    }
  } else if (req.has_header("Content-Length")) {
    std::optional<std::uint64_t> length = parse_length(req.get_header_value("Content-Length"));
    if (!length || req.get_header_value_count("Content-Length") != 1) return Err(std::move(unreadable));
    if (*length > limit) return Err(std::move(too_large));
    declared = *length;
  }
  std::string body;
  if (!chunked && declared == 0) return body;
  body.reserve(static_cast<std::size_t>(declared));
  bool over = false;
  bool read = reader([&](const char* data, std::size_t size) {
    if (size > limit - body.size()) {
      over = true;
      return false;
    }
    body.append(data, size);
    return true;
  });
  if (over) return Err(std::move(too_large));
  if (!read) return Err(std::move(unreadable));
  return body;
}

std::string_view library_error_text(int status) {
  if (status == 413 || status == 414) return "Request too large";
  if (status >= 500) return "Internal error";
  return "Could not read the request";
}

}  // namespace

class Server::Listener final : public httplib::Server {
 public:
  Listener(ServerOptions options, ApiHandler api, PageHandler pages)
      : options_(std::move(options)), api_(std::move(api)), pages_(std::move(pages)) {
    new_task_queue = [workers = static_cast<std::size_t>(std::max(options_.workers, 1))] {
      return new httplib::ThreadPool(workers);
    };
    // Reuse a port left in TIME_WAIT, but never share one with another listener.
    set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // What the Keep-Alive header announces; the connection loop below keeps to it.
    set_keep_alive_max_count(kRequestsPerConnection);
    set_keep_alive_timeout(kKeepAliveSeconds);
    set_read_timeout(kIoTimeoutSeconds);
    set_write_timeout(kIoTimeoutSeconds);
    // Only a backstop: every body is read by read_body, which stops at the path's limit.
    set_payload_max_length(kLargeBodyLimit);

    set_expect_100_continue_handler(
        [](const httplib::Request& req, httplib::Response& res) { return refuse_early(req, res); });
    set_pre_routing_handler(HandlerWithResponse([this](const httplib::Request& req, httplib::Response& res) {
      return answer_without_body(req, res);
    }));
    HandlerWithContentReader with_body = [this](const httplib::Request& req, httplib::Response& res,
                                                const httplib::ContentReader& reader) {
      answer_with_body(req, res, reader);
    };
    // The decoded path may hold any byte, new lines included.
    const std::string any_path = "[\\s\\S]*";
    Post(any_path, with_body);
    Put(any_path, with_body);
    Patch(any_path, with_body);
    Delete(any_path, with_body);
    set_error_handler(HandlerWithResponse(
        [](const httplib::Request& req, httplib::Response& res) { return answer_library_error(req, res); }));
    set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
      t_close_connection = true;
      put(res, error_answer(500, "Internal error"));
    });
    set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) { finish(req, res); });
  }

  ~Listener() override { stop_listening(); }

  Result<void, std::string> bind() {
    errno = 0;
    int bound = options_.port == 0 ? bind_to_any_port(options_.host)
                                   : (bind_to_port(options_.host, options_.port) ? options_.port : -1);
    if (bound < 0) {
      int error = errno;
      return Err("cannot listen on port " + std::to_string(options_.port) + ": " +
                 (error != 0 ? std::system_category().message(error) : std::string("no usable address")));
    }
    port_ = static_cast<std::uint16_t>(bound);
    return {};
  }

  std::uint16_t port() const { return port_; }

  // Unlike the library's stop(), this also works before the accept loop has started.
  void stop_listening() {
    socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) {
      ::shutdown(sock, SHUT_RDWR);
      ::close(sock);
    }
  }

 private:
  bool stopped() const { return svr_sock_ == INVALID_SOCKET; }

  // Keep-alive: requests one after another on the connection until the client closes, it
  // idles too long, the server stops, or an answer left bytes of its request unread.
  bool process_and_close_socket(socket_t sock) override {
    int yes = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    SocketStream stream(sock);
    t_connection = &stream;
    const std::function<void(httplib::Request&)> prepare = [&stream](httplib::Request& req) {
      stream.allow_body();
      req.target = stream.target();
      // Answers are whole and uncompressed, the body is read as sent whatever its type.
      req.ranges.clear();
      req.headers.erase("Accept-Encoding");
      req.headers.erase("Content-Type");
    };
    bool refused = false;
    for (std::size_t left = kRequestsPerConnection; left > 0 && wait_for_request(stream); --left) {
      t_close_connection = false;
      stream.start_request();
      bool closed_by_client = false;
      bool answered = process_request(stream, left == 1, closed_by_client, prepare);
      refused = t_close_connection;
      if (refused || !answered || closed_by_client) break;
    }
    t_close_connection = false;
    t_connection = nullptr;
    if (refused) {
      close_after_refusal(sock);
    } else {
      ::shutdown(sock, SHUT_RDWR);
      ::close(sock);
    }
    return true;
  }

  bool wait_for_request(const SocketStream& stream) const {
    auto deadline = Clock::now() + std::chrono::seconds(kKeepAliveSeconds);
    while (!stopped()) {
      if (stream.has_buffered()) return true;
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      int ready = wait_for(stream.socket(), POLLIN, std::min(left, kStopCheck));
      if (ready != 0) return ready > 0;
    }
    return false;
  }

  // Answers a request that announced a body too large for its path before the client sends it.
  static int refuse_early(const httplib::Request& req, httplib::Response& res) {
    Target target = split_target(req.target);
    if (!target.path.starts_with(kApiPrefix) || !reads_body(req.method)) return 100;
    std::optional<std::uint64_t> length = parse_length(req.get_header_value("Content-Length"));
    if (!length || *length <= body_limit(target.path)) return 100;
    t_close_connection = true;
    put(res, error_answer(413, "Request too large"));
    return 413;
  }

  // Everything but the API's body methods, which go on to answer_with_body.
  HandlerResponse answer_without_body(const httplib::Request& req, httplib::Response& res) {
    Target target = split_target(req.target);
    Response answer;
    if (req.method == "OPTIONS") {
      answer = Response{.content_type = "text/plain", .status = 204, .body = {}};
    } else if (target.path.starts_with(kApiPrefix)) {
      if (reads_body(req.method)) return HandlerResponse::Unhandled;
      answer = api_(facts(req, target, {}));
    } else if (req.method == "GET") {
      answer = pages_ ? pages_(target.path) : serve_site(target.path, options_.site_folder);
    } else {
      answer = error_answer(404, "Not found");
    }
    if (carries_body(req)) t_close_connection = true;
    put(res, std::move(answer));
    return HandlerResponse::Handled;
  }

  void answer_with_body(const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& reader) {
    Target target = split_target(req.target);
    Result<std::string, Response> body = read_body(req, reader, body_limit(target.path));
    if (!body) {
      t_close_connection = true;
      put(res, body.error());
      return;
    }
    put(res, api_(facts(req, target, *body)));
  }

  static RequestFacts facts(const httplib::Request& req, Target target, std::string_view body) {
    bool forwarded = req.has_header("fly-client-ip") || req.has_header("x-forwarded-for");
    std::string_view client = req.remote_addr;
    if (auto header = req.headers.find("x-forwarded-for"); header != req.headers.end()) {
      // The request's own copy: the view must outlive this call.
      const std::string& named = header->second;
      std::string_view first = std::string_view(named).substr(0, named.find(','));
      while (!first.empty() && first.front() == ' ') first.remove_prefix(1);
      while (!first.empty() && first.back() == ' ') first.remove_suffix(1);
      if (!first.empty()) client = first;
    }
    return RequestFacts{.method = req.method,
                        .path = target.path.substr(kApiPrefix.size()),
                        .query = target.query,
                        .body = body,
                        .local = is_local(req.remote_addr, forwarded),
                        .passed_on = req.has_header(kPassedOnHeader.data()),
                        .client = client,
                        .client_loopback = is_local(req.remote_addr, forwarded)};
  }

  // The library's own refusals (bad request line or headers, a too long target) get our
  // JSON form; what followed such a request cannot be trusted, so the connection ends.
  static HandlerResponse answer_library_error(const httplib::Request&, httplib::Response& res) {
    if (res.has_header("Content-Type")) return HandlerResponse::Handled;  // one of ours
    t_close_connection = true;
    put(res, error_answer(static_cast<std::uint16_t>(res.status), library_error_text(res.status)));
    return HandlerResponse::Handled;
  }

  // The headers of every answer; runs just before the library writes the head.
  static void finish(const httplib::Request&, httplib::Response& res) {
    replace_header(res, "Access-Control-Allow-Origin", "*");
    replace_header(res, "Access-Control-Allow-Headers", "Content-Type");
    replace_header(res, "Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    replace_header(res, "Cache-Control", "no-store");
    res.headers.erase("Accept-Ranges");
    if (res.status == 204) res.headers.erase("Content-Length");
    if (t_close_connection) {
      res.headers.erase("Keep-Alive");
      replace_header(res, "Connection", "close");
    }
    if (t_connection != nullptr) t_connection->order_next_head();
  }

  ServerOptions options_;
  ApiHandler api_;
  PageHandler pages_;
  std::uint16_t port_ = 0;
};

Server::Server(ServerOptions options, ApiHandler api, PageHandler pages)
    : listener_(std::make_unique<Listener>(std::move(options), std::move(api), std::move(pages))) {}

Server::~Server() = default;

Result<void, std::string> Server::listen() { return listener_->bind(); }

std::uint16_t Server::port() const { return listener_->port(); }

void Server::serve() { listener_->listen_after_bind(); }

void Server::stop() { listener_->stop_listening(); }

ServerFigures Server::figures() const { return {}; }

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

}  // namespace l1::api
