// A one-validator node under a crowd, through the real executable: thousands of held
// connections, clients that trickle their heads, pollers, and clients that upload large
// bodies or never read their answers. The node must go on answering and committing, cut
// the slow ones at their deadlines, and keep its memory within its budget.
#include <sys/resource.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cli/test_network.h"
#include "util/hex.h"

namespace l1::cli {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using testing::TestFolder;
using testing::TestNetwork;

// Raises this process's open-file limit as far as allowed; answers the new limit.
rlim_t raise_open_files() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

// Resident memory of a process in KiB, from /proc.
std::uint64_t resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

std::string get_request_to(std::uint16_t port, const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

// Clients on one thread: each connects, then does its part on a timer until the test ends.
class Crowd {
 public:
  explicit Crowd(std::uint16_t port) : endpoint_(asio::ip::make_address("127.0.0.1"), port) {}
  ~Crowd() { stop(); }

  // Sends `first`, then `again` every `every` while reading and dropping whatever comes back;
  // `closed` counts connections the node ended, `answered` connections that got any bytes.
  struct Group {
    std::atomic<int> connected = 0;
    std::atomic<int> closed = 0;
    std::atomic<int> answered = 0;
  };
  void add(Group& group, int count, std::string first, std::string again, std::chrono::milliseconds every,
           bool read = true) {
    auto shared_first = std::make_shared<const std::string>(std::move(first));
    auto shared_again = std::make_shared<const std::string>(std::move(again));
    for (int i = 0; i < count; ++i) {
      auto client = std::make_shared<Client>(io_, group, shared_first, shared_again, every, read);
      client->start(endpoint_);
      clients_.push_back(client);
    }
  }
  // The crowd a public node meets: 2,000 idle keep-alive connections, 200 that never finish
  // a head and 32 wallets polling its status.
  struct Flood {
    Group idle;
    Group trickling;
    Group polling;
    bool all_connected() const { return idle.connected + trickling.connected + polling.connected == 2'232; }
  };
  void add_flood(Flood& flood, std::uint16_t port) {
    const std::string status = get_request_to(port, "/api/status");
    // Idle between requests, each just inside the node's keep-alive time.
    add(flood.idle, 2'000, status, status, std::chrono::milliseconds(4'000));
    // One header line a second: never a whole head.
    add(flood.trickling, 200, "GET /api/status HTTP/1.1\r\n", "X-Slow: 1\r\n", std::chrono::milliseconds(1'000));
    add(flood.polling, 32, status, status, std::chrono::milliseconds(2'000));
  }
  void run() {
    thread_ = std::thread([this] { io_.run(); });
  }
  // Every client goes: its socket is closed, so the node sees the crowd leave.
  void stop() {
    io_.stop();
    if (thread_.joinable()) thread_.join();
    for (auto& client : clients_) {
      boost::system::error_code ignored;
      client->socket.close(ignored);
    }
  }

 private:
  struct Client : std::enable_shared_from_this<Client> {
    Client(asio::io_context& io, Group& group_in, std::shared_ptr<const std::string> first_in,
           std::shared_ptr<const std::string> again_in, std::chrono::milliseconds every_in, bool read_in)
        : socket(io), timer(io), group(group_in), first(std::move(first_in)), again(std::move(again_in)),
          every(every_in), read(read_in) {}

    void start(const tcp::endpoint& endpoint) {
      socket.async_connect(endpoint, [self = shared_from_this()](boost::system::error_code ec) {
        if (ec) return;
        ++self->group.connected;
        self->send(self->first);
        if (self->read) self->receive();
      });
    }
    void send(const std::shared_ptr<const std::string>& bytes) {
      asio::async_write(socket, asio::buffer(*bytes), [self = shared_from_this()](boost::system::error_code ec,
                                                                                  std::size_t) {
        if (ec || self->again->empty()) return;
        self->timer.expires_after(self->every);
        self->timer.async_wait([self](boost::system::error_code waited) {
          if (!waited && self->socket.is_open()) self->send(self->again);
        });
      });
    }
    void receive() {
      socket.async_read_some(asio::buffer(buffer), [self = shared_from_this()](boost::system::error_code ec,
                                                                               std::size_t got) {
        if (ec) {
          ++self->group.closed;
          self->timer.cancel();
          boost::system::error_code ignored;
          self->socket.close(ignored);
          return;
        }
        if (got > 0 && !self->got_any) {
          self->got_any = true;
          ++self->group.answered;
        }
        self->receive();
      });
    }

    tcp::socket socket;
    asio::steady_timer timer;
    Group& group;
    std::shared_ptr<const std::string> first;
    std::shared_ptr<const std::string> again;
    std::chrono::milliseconds every;
    bool read;
    bool got_any = false;
    std::array<char, 4096> buffer{};
  };

  asio::io_context io_;
  tcp::endpoint endpoint_;
  std::vector<std::shared_ptr<Client>> clients_;
  std::thread thread_;
};

template <class Check>
bool eventually(Check check, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!check()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class CrowdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    open_files = raise_open_files();
    port = testing::free_port();
    net = std::make_unique<TestNetwork>(base.path(), std::vector<std::uint16_t>{port});
    node = net->start(1, base.path() / "log");
    ASSERT_TRUE(node->wait_for_output("On this computer:")) << node->out() << node->err();
  }

  std::string get_request(const std::string& path) const { return get_request_to(port, path); }

  TestFolder base;
  rlim_t open_files = 0;
  std::uint16_t port = 0;
  std::unique_ptr<TestNetwork> net;
  std::unique_ptr<testing::NodeProcess> node;
};

TEST_F(CrowdTest, HeldAndTricklingConnectionsLeaveTheNodeServing) {
  if (open_files < 2'500) GTEST_SKIP() << "this system allows too few open files for the crowd";
  Crowd crowd(port);
  Crowd::Flood flood;
  crowd.add_flood(flood, port);
  crowd.run();
  ASSERT_TRUE(eventually([&] { return flood.all_connected(); }, 30s));

  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30, 0);
  auto status = client.Get("/api/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);

  const Bytes tx = net->transfer(net->founder(), 0, net->founder().address, 1, true);
  auto posted = client.Post("/api/tx", testing::as_text(tx), "application/octet-stream");
  ASSERT_TRUE(posted);
  ASSERT_EQ(posted->status, 200) << posted->body;
  const std::string id = nlohmann::json::parse(posted->body)["id"];
  EXPECT_TRUE(eventually(
      [&] {
        auto receipt = client.Get("/api/receipt/" + id);
        return receipt && nlohmann::json::parse(receipt->body, nullptr, false).value("found", false);
      },
      30s))
      << "the transfer was not committed";

  EXPECT_TRUE(eventually([&] { return flood.trickling.closed == 200; }, 30s)) << flood.trickling.closed << " closed";
  EXPECT_EQ(flood.trickling.answered, 0);
  EXPECT_EQ(flood.polling.closed, 0);
  EXPECT_EQ(flood.polling.answered, 32);
  EXPECT_EQ(flood.idle.answered, 2'000);
}

// The caps are settings: with room for three connections the fourth is closed at accept,
// and a held one that goes makes room again.
TEST(CrowdSettings, TheConnectionCapIsSettableAndClosesConnectionsPastIt) {
  TestFolder base;
  const std::uint16_t port = testing::free_port();
  TestNetwork net(base.path(), std::vector<std::uint16_t>{port});
  {
    auto refused = net.start(1, base.path() / "bad", {"L1_MAX_CONNECTIONS=0"});
    EXPECT_EQ(refused->wait_exit(), 1);
    EXPECT_NE(refused->err().find("L1_MAX_CONNECTIONS must be a whole number from 1 to 1000000"), std::string::npos)
        << refused->err();
  }
  auto node = net.start(1, base.path() / "log", {"L1_MAX_CONNECTIONS=3"});
  ASSERT_TRUE(node->wait_for_output("On this computer:")) << node->out() << node->err();
  asio::io_context io;
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  const std::string request = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  // Whether a request on this socket gets an answer.
  auto answered = [&](tcp::socket& socket) {
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(request), ec);
    std::array<char, 64> head{};
    const std::size_t got = socket.read_some(asio::buffer(head), ec);
    return !ec && std::string_view(head.data(), got).starts_with("HTTP/1.1 200");
  };
  std::vector<tcp::socket> held;
  for (int i = 0; i < 3; ++i) {
    held.emplace_back(io);
    held.back().connect(endpoint);
    ASSERT_TRUE(answered(held.back())) << i;
  }
  tcp::socket extra(io);
  extra.connect(endpoint);
  EXPECT_FALSE(answered(extra));
  held.pop_back();
  EXPECT_TRUE(eventually(
      [&] {
        tcp::socket again(io);
        again.connect(endpoint);
        return answered(again);
      },
      10s));
}

TEST_F(CrowdTest, UnreadAnswersAndLargeUploadsStayWithinTheMemoryBudget) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory on purpose";
#endif
  // The largest answer a fresh node has: the wallet's WebAssembly module.
  httplib::Client client("127.0.0.1", port);
  auto module = client.Get("/pkg/l1_wasm_bg.wasm");
  ASSERT_TRUE(module);
  ASSERT_GT(module->body.size(), 100'000u);
  const pid_t pid = node->pid();
  const std::uint64_t before = resident_kib(pid);

  Crowd crowd(port);
  Crowd::Group unread;
  Crowd::Group uploads;
  // 40 clients asking for it over and over without ever reading.
  std::string requests;
  for (int i = 0; i < 100; ++i) requests += get_request("/pkg/l1_wasm_bg.wasm");
  crowd.add(unread, 40, requests, "", 0ms, false);
  const std::string upload = "POST /api/consensus HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nContent-Length: 8388608\r\n\r\n" + std::string(8'388'608, 'u');
  crowd.add(uploads, 32, upload, upload, 200ms);
  crowd.run();

  std::uint64_t peak = before;
  const auto end = std::chrono::steady_clock::now() + 8s;
  while (std::chrono::steady_clock::now() < end) {
    peak = std::max(peak, resident_kib(pid));
    std::this_thread::sleep_for(100ms);
  }
  auto status = client.Get("/api/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  crowd.stop();

  // The budget is 256 MiB; the rest of the bound is the node's own work on the uploads.
  EXPECT_LT(peak - before, 512u * 1024) << "peak " << peak << " KiB, before " << before << " KiB";
  std::uint64_t after = peak;
  EXPECT_TRUE(eventually(
      [&] {
        after = resident_kib(pid);
        return after < before + 128 * 1024;
      },
      20s))
      << "after " << after << " KiB, before " << before << " KiB";
}

// Four validators, one of them under the crowd of the first test plus clients reading explorer
// pages without pause: transfers sent to that one are committed one after another, so the
// network goes on making blocks and the crowded validator keeps up with it.
TEST(CrowdNetwork, FourValidatorsKeepCommittingWhileOneIsCrowded) {
  if (raise_open_files() < 2'500) GTEST_SKIP() << "this system allows too few open files for the crowd";
  TestFolder base;
  std::vector<std::uint16_t> ports;
  while (ports.size() < 4) {
    const std::uint16_t p = testing::free_port();
    if (std::find(ports.begin(), ports.end(), p) == ports.end()) ports.push_back(p);
  }
  TestNetwork net(base.path(), ports);
  std::vector<std::unique_ptr<testing::NodeProcess>> nodes;
  for (std::size_t i = 1; i <= 4; ++i) {
    nodes.push_back(net.start(i, base.path() / ("log" + std::to_string(i))));
    ASSERT_TRUE(nodes.back()->wait_for_output("On this computer:")) << nodes.back()->out() << nodes.back()->err();
  }
  const auto logs = [&] {
    std::string all;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      all += "--- node" + std::to_string(i + 1) + "\n" + nodes[i]->out() + nodes[i]->err();
    }
    return all;
  };

  const std::uint16_t port = net.port(1);
  Crowd crowd(port);
  Crowd::Flood flood;
  crowd.add_flood(flood, port);
  Crowd::Group reading;
  const std::string blocks = get_request_to(port, "/api/blocks");
  crowd.add(reading, 32, blocks, blocks, 10ms);
  crowd.run();
  ASSERT_TRUE(eventually([&] { return flood.all_connected(); }, 30s));

  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30, 0);
  const auto committed = [&](const std::string& id) {
    return eventually(
        [&] {
          auto receipt = client.Get("/api/receipt/" + id);
          return receipt && nlohmann::json::parse(receipt->body, nullptr, false).value("found", false);
        },
        30s);
  };
  constexpr std::uint64_t kTransfers = 5;
  for (std::uint64_t nonce = 0; nonce < kTransfers; ++nonce) {
    const Bytes tx = net.transfer(net.founder(), nonce, net.founder().address, 1, nonce == 0);
    auto posted = client.Post("/api/tx", testing::as_text(tx), "application/octet-stream");
    ASSERT_TRUE(posted) << "transfer " << nonce;
    ASSERT_EQ(posted->status, 200) << posted->body;
    const std::string id = nlohmann::json::parse(posted->body)["id"];
    ASSERT_TRUE(committed(id)) << "transfer " << nonce << " was not committed\n" << logs();
  }
  auto status = client.Get("/api/status");
  ASSERT_TRUE(status);
  EXPECT_GE(nlohmann::json::parse(status->body)["height"].get<std::uint64_t>(), kTransfers);
  EXPECT_GT(reading.answered, 0);
  EXPECT_EQ(flood.polling.closed, 0);
}

}  // namespace
}  // namespace l1::cli
