// A server on 127.0.0.1 and a free port, serving on its own thread, whose API handler
// echoes what it was given; plus a raw socket client for exact control of the bytes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/server.h"

namespace l1::api::testing {

class RunningServer {
 public:
  // Without a handler, the API echoes what it was given.
  explicit RunningServer(std::optional<std::filesystem::path> site_folder = std::nullopt, ApiHandler api = {})
      : server_(
            ServerOptions{
                .host = "127.0.0.1", .port = 0, .site_folder = std::move(site_folder), .workers = 4},
            api ? std::move(api) : [this](const RequestFacts& facts) { return echo(facts); }) {
    Result<void, std::string> listening = server_.listen();
    if (!listening) {
      ADD_FAILURE() << listening.error();
      return;
    }
    thread_ = std::thread([this] { server_.serve(); });
  }
  ~RunningServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::uint16_t port() const { return server_.port(); }
  int calls() const { return calls_; }
  std::string last_method() const {
    std::lock_guard lock(mu_);
    return last_method_;
  }

 private:
  // {"body_head": first 32 bytes, "body_size", "local", "method", "path", "query"}
  Response echo(const RequestFacts& facts) {
    ++calls_;
    {
      std::lock_guard lock(mu_);
      last_method_ = facts.method;
    }
    return json_answer({{"method", facts.method},
                        {"path", facts.path},
                        {"query", facts.query},
                        {"body_size", facts.body.size()},
                        {"body_head", facts.body.substr(0, 32)},
                        {"local", facts.local}});
  }

  Server server_;
  std::thread thread_;
  std::atomic<int> calls_ = 0;
  mutable std::mutex mu_;
  std::string last_method_;
};

// One TCP connection to 127.0.0.1, written and read as plain bytes.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // Only a guard against a hanging test: a stuck read fails instead of blocking forever.
    timeval limit{.tv_sec = 30, .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }

  // False once the server has stopped taking bytes (it closed or reset the connection).
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }
  void finish_sending() { ::shutdown(fd_, SHUT_WR); }

  // Everything until the server closes the connection.
  std::string read_all() {
    std::string bytes;
    char buffer[65536];
    for (;;) {
      ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) return bytes;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

struct RawResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return std::nullopt;
  }
};

// The answers in a byte stream, framed by their Content-Length (none means no body).
inline std::vector<RawResponse> split_responses(std::string_view bytes) {
  std::vector<RawResponse> responses;
  while (!bytes.empty()) {
    std::size_t head_end = bytes.find("\r\n\r\n");
    if (head_end == std::string_view::npos || !bytes.starts_with("HTTP/1.1 ")) {
      ADD_FAILURE() << "not an HTTP answer: " << bytes.substr(0, 200);
      break;
    }
    std::string_view head = bytes.substr(0, head_end + 2);
    RawResponse response;
    response.status = std::stoi(std::string(head.substr(9, 3)));
    head.remove_prefix(head.find("\r\n") + 2);
    std::size_t length = 0;
    while (!head.empty()) {
      std::string_view line = head.substr(0, head.find("\r\n"));
      head.remove_prefix(line.size() + 2);
      std::size_t colon = line.find(": ");
      std::string name(line.substr(0, colon));
      std::string value(line.substr(colon + 2));
      if (name == "Content-Length") length = std::stoul(value);
      response.headers.emplace_back(std::move(name), std::move(value));
    }
    bytes.remove_prefix(head_end + 4);
    response.body = std::string(bytes.substr(0, length));
    bytes.remove_prefix(std::min(length, bytes.size()));
    responses.push_back(std::move(response));
  }
  return responses;
}

inline nlohmann::json body_json(const RawResponse& response) {
  return nlohmann::json::parse(response.body, nullptr, false);
}

}  // namespace l1::api::testing
