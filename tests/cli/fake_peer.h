// A stand-in peer on a loopback port: answers GET paths from a table (a
// missing path answers 404), and records every POST with its body.
#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace l1::cli::testing {

// Binds a cpp-httplib server to a free loopback port in the constructor and serves it on its own
// thread. Both handlers read the answer tables and append to the record under mu_, so a test can
// change answers while the server is running.
class FakePeer {
 public:
  // Answer: the reply for one path. A default Answer is a 200 with an octet-stream type and an
  // empty body.
  struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/octet-stream";
  };
  struct Posted {
    std::string path;
    std::string body;
    std::string passed_on;  // the L1-Passed-On header, if any
    std::string forwarded_for;  // the X-Forwarded-For header, if any
  };

  FakePeer() {
    // The regex ".*" routes every GET path here. The source is copied out under the lock and
    // called after the lock is released, so a source never runs while mu_ is held.
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::function<Answer()> source;
      {
        std::lock_guard hold(mu_);
        auto found = gets_.find(req.path);
        if (found != gets_.end()) source = found->second;
      }
      // A path with no registered source gets a 404 with a JSON error, which peers read as an
      // unknown route.
      const Answer a = source ? source() : Answer{404, R"({"error":"Unknown API path"})", "application/json"};
      res.status = a.status;
      res.set_content(a.body, a.content_type);
    });
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // A path with no answer registered through on_post still gets a 200 with "{}". It is
      // recorded like any other POST.
      Answer a{200, "{}", "application/json"};
      {
        std::lock_guard hold(mu_);
        // Every POST is appended before its answer is looked up, so posted() also shows requests
        // to paths that have no answer. A missing header is recorded as an empty string.
        posted_.push_back({req.path, req.body, req.get_header_value("L1-Passed-On"),
                           req.get_header_value("X-Forwarded-For")});
        auto found = posts_.find(req.path);
        if (found != posts_.end()) a = found->second;
      }
      res.status = a.status;
      res.set_content(a.body, a.content_type);
    });
    // With this bound first, url() is valid as soon as the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Bound already: connections wait in the backlog until it listens.
  }
  ~FakePeer() {
    // stop() makes listen_after_bind return, so the join cannot wait forever.
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void on_get(const std::string& path, Answer answer) {
    // The lambda holds its own copy of answer and returns it on every call.
    on_get(path, [answer] { return answer; });
  }
  void on_get(const std::string& path, std::function<Answer()> source) {
    std::lock_guard hold(mu_);
    // A second call for the same path replaces the first, and the next GET to that path uses the
    // new source.
    gets_[path] = std::move(source);
  }
  void on_post(const std::string& path, Answer answer) {
    std::lock_guard hold(mu_);
    posts_[path] = std::move(answer);
  }
  // A status JSON with the three members peers read.
  void set_status(std::uint64_t height, std::uint64_t commit_sigs = 0, std::uint64_t evidence = 0) {
    // The members are written in the order commit_sigs, evidence, height. For example,
    // set_status(1000) gives {"commit_sigs":0,"evidence":0,"height":1000}.
    on_get("/api/status", Answer{200,
                                 R"({"commit_sigs":)" + std::to_string(commit_sigs) + R"(,"evidence":)" +
                                     std::to_string(evidence) + R"(,"height":)" + std::to_string(height) + "}",
                                 "application/json"});
  }
  std::vector<Posted> posted() const {
    std::lock_guard hold(mu_);
    // Returns a copy, so callers can read it while the server thread keeps appending.
    return posted_;
  }
  std::vector<Posted> posted_to(const std::string& path) const {
    std::vector<Posted> out;
    // posted() returns its own copy, so its elements can be moved into out.
    for (Posted& p : posted()) {
      if (p.path == path) out.push_back(std::move(p));
    }
    return out;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // mutable so that the const posted() can lock it.
  mutable std::mutex mu_;
  std::map<std::string, std::function<Answer()>> gets_;
  std::map<std::string, Answer> posts_;
  std::vector<Posted> posted_;
};

}  // namespace l1::cli::testing
