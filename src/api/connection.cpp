// One HTTP/1.1 connection, plain or over TLS: each request read whole under its deadlines and
// limits, answered by a worker, written back with the common headers; between requests a plain
// connection holds only its socket. Everything here runs on the connection's strand except the
// handler call.

// Beast speaks std::string_view, as the rest of the code does; only this file includes it.
#define BOOST_BEAST_USE_STD_STRING_VIEW

#include <arpa/inet.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/server_core.h"
#include "api/site.h"

namespace l1::api {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;
using Request = http::request<http::string_body>;
using PlainStream = tcp::socket;
using TlsStream = beast::ssl_stream<tcp::socket>;

constexpr std::size_t kHeadLimit = 65'536;  // request line and headers together
constexpr std::size_t kRequestsPerConnection = 100;
constexpr auto kIdleTime = std::chrono::seconds(5);   // between requests, as Keep-Alive says
constexpr auto kHeadTime = std::chrono::seconds(10);  // the whole head, however it trickles in
// A body or an answer gets the base time plus one second per this many bytes: a slow link
// gets through, a client that stalls on purpose does not hold its share for long.
constexpr auto kTransferBaseTime = std::chrono::seconds(10);
constexpr std::size_t kBytesPerSecond = 65'536;
constexpr auto kLingerTime = std::chrono::seconds(2);  // see linger()
// Bodies and answers up to this size are counted in the budget but never refused by it.
constexpr std::size_t kSmallShare = 65'536;
constexpr std::string_view kApiPrefix = "/api/";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// The first byte of a TLS handshake record; no HTTP request starts with it.
constexpr unsigned char kTlsHandshake = 0x16;
// What a TLS connection reads at once while it waits for the next request.
constexpr std::size_t kFirstRead = 4'096;
// The most a body read asks of the socket at once. The read buffer's
// capacity decides it, and an idle connection keeps none.
constexpr std::size_t kBodyReadSize = 65'536;

Clock::duration transfer_time(std::size_t bytes) {
  return kTransferBaseTime + std::chrono::seconds(bytes / kBytesPerSecond);
}

bool known_method(std::string_view method) {
  for (std::string_view known : {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"}) {
    if (method == known) return true;
  }
  return false;
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Framing that could be read two ways (two lengths, a length beside chunked, a coding other
// than chunked) is refused rather than guessed.
bool framing_is_clear(const Request& request) {
  const std::size_t lengths = request.count(http::field::content_length);
  const std::size_t codings = request.count(http::field::transfer_encoding);
  if (lengths > 1 || codings > 1 || (lengths == 1 && codings == 1)) return false;
  if (codings == 1) return beast::iequals(request[http::field::transfer_encoding], "chunked");
  return lengths == 0 || all_digits(request[http::field::content_length]);
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The address a forwarding value names first: "a, b" -> a; Forwarded's for="[v6]:port" -> v6.
std::string_view first_address(std::string_view name, std::string_view value) {
  value = trim(value.substr(0, value.find(',')));
  if (beast::iequals(name, "Forwarded")) {
    std::string_view found;
    while (!value.empty()) {
      std::string_view pair = trim(value.substr(0, value.find(';')));
      value.remove_prefix(std::min(value.size(), pair.size() + 1));
      value = trim(value);
      if (pair.size() > 4 && beast::iequals(pair.substr(0, 4), "for=")) found = pair.substr(4);
    }
    value = found;
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  }
  if (value.starts_with('[')) return value.substr(1, value.find(']') - 1);
  if (value.find(':') == value.rfind(':')) value = value.substr(0, value.find(':'));  // v4 with a port
  return value;
}

bool parse_port(std::string_view text, std::uint16_t& port) {
  if (!all_digits(text)) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  return error == std::errc() && end == text.data() + text.size();
}

// "localhost", "127.x.y.z" or "[::1]" with this port (none written means the scheme's own).
bool is_own_authority(std::string_view authority, std::uint16_t port, bool tls) {
  std::string_view host = authority;
  std::string_view rest;
  if (host.starts_with('[')) {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    rest = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (host.find(':') == std::string_view::npos) return false;
  } else {
    std::size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      rest = host.substr(colon);
      host = host.substr(0, colon);
    }
  }
  std::uint16_t named = tls ? 443 : 80;
  if (!rest.empty() && (rest.front() != ':' || !parse_port(rest.substr(1), named))) return false;
  if (named != port) return false;
  return beast::iequals(host, "localhost") || is_local(host, false);
}

// A page of another origin, or a name rebound to this computer, is not the person running
// the node, even when the request comes through the loopback address.
bool from_own_page(const Request& request, std::uint16_t port, bool tls) {
  if (request.count(http::field::host) > 1 || request.count(http::field::origin) > 1) return false;
  auto host = request.find(http::field::host);
  if (host != request.end() && !is_own_authority(host->value(), port, tls)) return false;
  auto origin = request.find(http::field::origin);
  if (origin == request.end()) return true;
  std::string_view value = origin->value();
  const std::string_view scheme = tls ? "https://" : "http://";
  return value.size() > scheme.size() && beast::iequals(value.substr(0, scheme.size()), scheme) &&
         is_own_authority(value.substr(scheme.size()), port, tls);
}

// A connection's place under the connection caps: taken at accept, given back by its last
// holder (a plain connection hands it on when the client turns out to speak TLS).
class Seat {
 public:
  Seat(ConnectionCount& count, std::string peer, bool loopback)
      : count_(&count), peer_(std::move(peer)), loopback_(loopback) {}
  Seat(Seat&& other) noexcept
      : count_(std::exchange(other.count_, nullptr)), peer_(std::move(other.peer_)), loopback_(other.loopback_) {}
  Seat& operator=(Seat&&) = delete;
  ~Seat() {
    if (count_ != nullptr) count_->leave(peer_, loopback_);
  }

  const std::string& peer() const { return peer_; }

 private:
  ConnectionCount* count_;
  std::string peer_;
  bool loopback_;
};

template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;
  using std::enable_shared_from_this<Connection<Stream>>::shared_from_this;

 public:
  Connection(ServerCore& core, Stream stream, Seat seat)
      : core_(core), stream_(std::move(stream)), timer_(stream_.get_executor()), seat_(std::move(seat)) {}
  ~Connection() { core_.budget.give_back(body_share_ + answer_share_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start() {
    if constexpr (kTls) {
      // The handshake is part of the head: it gets the head's time.
      arm(kHeadTime);
      stream_.async_handshake(asio::ssl::stream_base::server, [self = shared_from_this()](error_code ec) {
        if (ec) return self->close();
        self->wait_for_request();
      });
    } else {
      wait_for_request();
    }
  }

 private:
  tcp::socket& socket() { return beast::get_lowest_layer(stream_); }

  // Closes the connection when the deadline passes before the next arm or disarm.
  void arm(Clock::duration within) {
    timer_.expires_after(within);
    timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (ec || self->timer_.expiry() > Clock::now()) return;
      error_code ignored;
      self->socket().close(ignored);
    });
  }
  void disarm() { timer_.expires_at(Clock::time_point::max()); }

  void close() {
    error_code ignored;
    socket().shutdown(tcp::socket::shutdown_both, ignored);
    socket().close(ignored);
    timer_.cancel();
  }

  // An idle plain connection waits with no buffer at all. Over TLS, bytes may already wait
  // inside the TLS layer, so the connection reads a little instead.
  void wait_for_request() {
    if (buffer_.size() > 0) return read_head();
    arm(kIdleTime);
    if constexpr (kTls) {
      stream_.async_read_some(buffer_.prepare(kFirstRead), [self = shared_from_this()](error_code ec, std::size_t n) {
        if (ec) return self->close();
        self->buffer_.commit(n);
        self->read_head();
      });
    } else {
      buffer_.shrink_to_fit();
      socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
        if (ec) return self->close();
        if (self->served_ == 0 && self->core_.tls && self->opens_tls()) return self->hand_to_tls();
        self->read_head();
      });
    }
  }

  // The first byte waiting on a new connection opens a TLS handshake.
  bool opens_tls() {
    unsigned char first = 0;
    error_code ec;
    const std::size_t seen = socket().receive(asio::buffer(&first, 1), tcp::socket::message_peek, ec);
    return !ec && seen == 1 && first == kTlsHandshake;
  }

  // The same socket and seat go on as a TLS connection; this one ends with nothing left.
  void hand_to_tls() {
    if constexpr (!kTls) {
      timer_.cancel();
      auto next = std::make_shared<Connection<TlsStream>>(core_, TlsStream(std::move(socket()), *core_.tls),
                                                          std::move(seat_));
      next->start();
    }
  }

  void read_head() {
    head_request_ = false;
    keep_alive_ = false;
    close_after_ = false;
    parser_.emplace();
    parser_->header_limit(kHeadLimit);
    // The path's limit is known only once the head is read.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    arm(kHeadTime);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](error_code ec, std::size_t) { self->on_head(ec); });
  }

  // Errors of the request's own bytes are answered; a closed or timed out socket is not.
  void on_read_error(error_code ec) {
    if (ec == http::error::body_limit) return refuse(413, "Request too large");
    if (ec.category() == http::make_error_code(http::error::need_more).category() &&
        ec != http::error::end_of_stream) {
      return refuse(400, "Could not read the request");
    }
    close();
  }

  void on_head(error_code ec) {
    if (ec) return on_read_error(ec);
    const Request& request = parser_->get();
    if ((request.version() != 10 && request.version() != 11) || !known_method(request.method_string()) ||
        !framing_is_clear(request)) {
      return refuse(400, "Could not read the request");
    }
    const std::string_view method = request.method_string();
    const std::string_view target = request.target();
    const std::size_t mark = target.find('?');
    path_ = target.substr(0, mark);
    query_ = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
    head_request_ = method == "HEAD";
    keep_alive_ = request.version() == 11 && request.keep_alive();
    const boost::optional<std::uint64_t> length = parser_->content_length();
    const bool has_body = parser_->chunked() || length.value_or(0) > 0;

    // Bodies are read only for the API; elsewhere one left unread ends the connection.
    if (method == "OPTIONS") return answer(Response{.content_type = "text/plain", .status = 204, .body = {}}, has_body);
    api_path_ = path_.starts_with(kApiPrefix);
    if (!api_path_) {
      if (method != "GET") return answer(error_answer(404, "Not found"), has_body);
      close_after_ = has_body;
      return dispatch();
    }
    const std::size_t limit = body_limit(path_);
    if (length.value_or(0) > limit) return refuse(413, "Request too large");
    const std::size_t share = parser_->chunked() ? limit : static_cast<std::size_t>(length.value_or(0));
    if (!core_.budget.take(share, share > kSmallShare)) return answer(busy_answer(), true);
    body_share_ = share;
    if (parser_->is_done()) return dispatch();
    parser_->body_limit(limit);
    auto continued = request.find(http::field::expect);
    if (continued != request.end() && beast::iequals(continued->value(), "100-continue")) {
      arm(kTransferBaseTime);
      return asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                               [self = shared_from_this(), share](error_code written, std::size_t) {
                                 if (written) return self->close();
                                 self->read_body(share);
                               });
    }
    read_body(share);
  }

  void read_body(std::size_t size) {
    arm(transfer_time(size));
    // Without room the parser reads 512 bytes per call: a megabyte body would cost thousands.
    buffer_.reserve(std::min(size, kBodyReadSize));
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->on_read_error(ec);
      self->dispatch();
    });
  }

  // Hands the complete request to the workers, or answers at once when too many wait.
  void dispatch() {
    disarm();
    if (core_.waiting.fetch_add(1) >= core_.options.queue_limit) {
      core_.waiting.fetch_sub(1);
      return answer(busy_answer(), close_after_);
    }
    // Until the answer comes back nothing else touches the request or the connection.
    asio::post(core_.workers, [self = shared_from_this()] {
      self->core_.waiting.fetch_sub(1);
      Response response = self->run_handler();
      if (!response.later) return self->deliver(std::move(response));
      asio::post(self->core_.waiting_work, [self, later = std::move(response.later)] {
        self->deliver(self->guarded([&] { return later(); }));
      });
    });
  }

  void deliver(Response response) {
    asio::post(stream_.get_executor(), [self = shared_from_this(), response = std::move(response)]() mutable {
      self->answer(std::move(response), self->close_after_);
    });
  }

  Response run_handler() {
    return guarded([&] {
      if (!api_path_ && core_.pages) return core_.pages(path_);
      if (!api_path_) {
        site_policy_ = site_policy(core_.options.site_folder);
        return serve_site(path_, core_.options.site_folder);
      }
      return core_.api(facts());
    });
  }

  template <class Work>
  Response guarded(Work work) {
    try {
      return work();
    } catch (...) {
      close_after_ = true;
      return error_answer(500, "Internal error");
    }
  }

  RequestFacts facts() const {
    const Request& request = parser_->get();
    bool forwarded = false;
    std::string_view client = seat_.peer();
    for (std::string_view name : kForwardingHeaders) {
      auto found = request.find(name);
      if (found == request.end()) continue;
      if (!forwarded) {
        std::string_view named = first_address(name, found->value());
        if (!named.empty()) client = named;
      }
      forwarded = true;
    }
    const bool loopback = is_local(seat_.peer(), forwarded);
    return RequestFacts{.method = request.method_string(),
                        .path = path_.substr(kApiPrefix.size()),
                        .query = query_,
                        .body = request.body(),
                        .local = loopback && from_own_page(request, core_.port, kTls),
                        .passed_on = request.find(kPassedOnHeader) != request.end(),
                        .client = client,
                        .client_loopback = loopback};
  }

  // Bytes of this request may remain unread, so nothing after it can be trusted.
  void refuse(std::uint16_t status, std::string_view text) { answer(error_answer(status, text), true); }

  void answer(Response response, bool then_close) {
    disarm();
    if (response.busy) core_.busy.fetch_add(1, std::memory_order_relaxed);
    close_after_ = close_after_ || then_close;
    core_.budget.give_back(body_share_);
    body_share_ = 0;
    if (!core_.budget.take(response.body.size(), response.body.size() > kSmallShare)) {
      response = busy_answer();
      core_.budget.take(response.body.size(), false);
    }
    answer_share_ = response.body.size();
    const bool closing =
        close_after_ || !keep_alive_ || served_ + 1 >= kRequestsPerConnection || core_.stopped.load();

    response_.emplace();
    http::response<http::string_body>& out = *response_;
    out.version(11);
    out.result(response.status);
    // The common headers first, in this order, then the framing.
    out.set(http::field::content_type, response.content_type);
    out.set(http::field::access_control_allow_origin, "*");
    out.set(http::field::access_control_allow_headers, "Content-Type");
    out.set(http::field::access_control_allow_methods, "GET, POST, OPTIONS");
    out.set(http::field::cache_control, "no-store");
    // The site's files only; API answers keep exactly the five above.
    if (!site_policy_.empty()) {
      out.set("X-Content-Type-Options", "nosniff");
      out.set("Content-Security-Policy", std::exchange(site_policy_, std::string()));
    }
    if (response.status != 204) out.set(http::field::content_length, std::to_string(response.body.size()));
    if (closing) {
      out.set(http::field::connection, "close");
    } else {
      out.set(http::field::keep_alive, "timeout=5, max=100");
    }
    if (!head_request_) out.body() = std::move(response.body);
    parser_.reset();
    arm(transfer_time(answer_share_));
    http::async_write(stream_, out, [self = shared_from_this(), closing](error_code ec, std::size_t) {
      self->response_.reset();
      self->core_.budget.give_back(self->answer_share_);
      self->answer_share_ = 0;
      if (ec) return self->close();
      ++self->served_;
      if (closing) return self->linger();
      self->wait_for_request();
    });
  }

  // The client may still be sending bytes we did not read. Closing at once would reset the
  // connection, which can destroy our answer before the client has read it; so end our side,
  // then discard what still arrives for a short while or until the client closes.
  // Over TLS the bytes are discarded unread, below the TLS layer.
  void linger() {
    error_code ignored;
    socket().shutdown(tcp::socket::shutdown_send, ignored);
    arm(kLingerTime);
    drain();
  }
  void drain() {
    buffer_.clear();
    socket().async_read_some(buffer_.prepare(16'384), [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->close();
      self->drain();
    });
  }

  ServerCore& core_;
  Stream stream_;
  asio::steady_timer timer_;
  Seat seat_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::string_body>> response_;
  std::string_view path_;   // into the parser's request
  std::string_view query_;
  std::string site_policy_;  // set for an answer from the site
  bool api_path_ = false;
  bool head_request_ = false;
  bool keep_alive_ = false;
  bool close_after_ = false;
  std::size_t served_ = 0;
  std::size_t body_share_ = 0;    // of the memory budget
  std::size_t answer_share_ = 0;
};

}  // namespace

void serve_connection(ServerCore& core, tcp::socket socket, std::string peer, bool loopback) {
  std::make_shared<Connection<PlainStream>>(core, std::move(socket), Seat(core.connections, std::move(peer), loopback))
      ->start();
}

}  // namespace l1::api
