// The data folder through the real executable: keys that must never be
// replaced, the folder lock taken before anything is touched, logs that stop
// start-up instead of guessing, new files that a crash leaves whole or
// absent, bounded genesis reads, the bound port, and how the threads end.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli/command_runner.h"
#include "cli/node_process.h"
#include "cli/test_chain.h"

namespace l1::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::free_port;
using testing::NodeProcess;
using testing::read_file;
using testing::TestChain;

constexpr uid_t kNobody = 65534;
// NodeProcess's status of a process that a signal ended.
constexpr int kBySignal = -1;

void write_bytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

Bytes read_bytes(const fs::path& path) {
  const std::string text = read_file(path);
  return Bytes(text.begin(), text.end());
}

// Every entry of a folder tree with what it holds: a file's bytes, a
// symlink's target, or a mark for a folder.
void add_entries(const fs::path& top, const fs::path& folder, std::map<std::string, std::string>& out) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(top).string();
    const fs::file_status kind = fs::symlink_status(entry.path());
    if (fs::is_symlink(kind)) {
      out[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (fs::is_directory(kind)) {
      out[name] = "folder";
      add_entries(top, entry.path(), out);
    } else {
      out[name] = read_file(entry.path());
    }
  }
}

std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  add_entries(folder, folder, out);
  return out;
}

// `l1-node run` in a child that first becomes an ordinary user (nobody) when
// the test runs as root, because root reads files whatever their mode and
// ignores the process limit; with `max_processes` that limit is set too.
struct OrdinaryRun {
  std::optional<int> status;  // exit status; nothing when ended by a signal
  std::string out;
  std::string err;
  bool could_not_start = false;  // no ordinary user, or it cannot reach the executable
};

OrdinaryRun run_as_ordinary_user(std::vector<std::string> args, const fs::path& logs,
                                 std::optional<rlim_t> max_processes = std::nullopt) {
  const fs::path out = logs / "ordinary.out";
  const fs::path err = logs / "ordinary.err";
  const std::string exe = L1_NODE_EXE;
  args.insert(args.begin(), exe);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in_fd = ::open("/dev/null", O_RDONLY);
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    ::unsetenv("L1_VALIDATOR_SECRET");
    ::unsetenv("PORT");
    ::setenv("L1_NO_BROWSER", "1", 1);
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(126);
    }
    if (max_processes) {
      const rlimit limit{*max_processes, *max_processes};
      if (::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(126);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(126);
  }
  OrdinaryRun run;
  int raw = 0;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (::waitpid(pid, &raw, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &raw, 0);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  if (WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
  run.could_not_start = run.status == 126;
  run.out = read_file(out);
  run.err = read_file(err);
  return run;
}

class DataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fs::path(::testing::TempDir()) / ("l1-data-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base);
    fs::create_directories(base);
  }
  void TearDown() override { fs::remove_all(base); }

  // A one-validator network; answers the validator's folder.
  fs::path make_network(const std::string& name = "net") {
    auto r = testing::run_node({"new-network", "--out", (base / name).string(), "--validators", "1", "--addresses",
                                "http://127.0.0.1:1"});
    EXPECT_EQ(r.status, 0) << r.err;
    return base / name / "node1";
  }

  std::unique_ptr<NodeProcess> start(const fs::path& folder, std::vector<std::string> extra = {},
                                     std::vector<std::string> env = {}) {
    const std::uint16_t port = free_port();
    std::vector<std::string> args{"run", "--data", folder.string(), "--port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    auto node = std::make_unique<NodeProcess>(args, base / ("log-" + std::to_string(++runs)), env);
    EXPECT_TRUE(node->wait_for_output("On this computer:  http://localhost:" + std::to_string(port) + "\n"))
        << node->out() << node->err();
    return node;
  }

  // Runs `run` on the folder expecting it to end by itself; answers its
  // standard error, and its status through `status`.
  std::string start_error(const fs::path& folder, std::vector<std::string> extra = {},
                          std::vector<std::string> env = {}, std::optional<int>* status = nullptr) {
    std::vector<std::string> args{"run", "--data", folder.string(), "--port", std::to_string(free_port())};
    args.insert(args.end(), extra.begin(), extra.end());
    NodeProcess node(args, base / ("log-" + std::to_string(++runs)), env);
    const std::optional<int> code = node.wait_exit(30s);
    if (status != nullptr) {
      *status = code;
    } else {
      EXPECT_EQ(code, 1) << node.out() << node.err();
    }
    return node.err();
  }

  fs::path base;
  int runs = 0;
};

// Root reads any file whatever its mode, so these fixtures are entries that
// no one can read as a file: a folder, a symlink to nothing, a symlink loop.
// A symlink to nothing is what a secrets mount that is not there yet looks
// like; making a new key in its place would lose the real one.
TEST_F(DataFolder, SeedFilesThatCannotBeReadStopStartUpAndStayAsTheyAre) {
  const fs::path node1 = make_network();
  const std::string validator_seed = read_file(node1 / "validator-secret.hex");
  struct Fixture {
    const char* name;
    void (*make)(const fs::path&);
    const char* reason;
  };
  const Fixture fixtures[] = {
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory"},
      {"a symlink to nothing", [](const fs::path& p) { fs::create_symlink("/nonexistent/seed.hex", p); },
       "No such file or directory"},
      {"a symlink loop", [](const fs::path& p) { fs::create_symlink(p.filename(), p); },
       "Too many levels of symbolic links"},
  };
  for (const char* file : {"validator-secret.hex", "faucet-secret.hex"}) {
    for (const Fixture& f : fixtures) {
      SCOPED_TRACE(std::string(file) + " as " + f.name);
      const fs::path seed = node1 / file;
      fs::remove(seed);
      f.make(seed);
      const auto before = snapshot(node1);
      EXPECT_EQ(start_error(node1), "error: cannot read " + seed.string() + ": " + f.reason + "\n");
      EXPECT_EQ(snapshot(node1), before);
      if (fs::is_directory(fs::symlink_status(seed))) {
        fs::remove(seed);
      } else {
        ::unlink(seed.c_str());
      }
    }
    if (std::string(file) == "validator-secret.hex") write_text(node1 / file, validator_seed);
  }
}

// The reported case: a seed file the node's user may write but not read
// (mode 0200) was taken for "no key" and overwritten with a new seed.
TEST_F(DataFolder, AnUnreadableSeedIsNeverReplacedWithANewOne) {
  const fs::path node1 = make_network();
  const fs::path seed = node1 / "validator-secret.hex";
  const std::string kept = read_file(seed);
  fs::permissions(seed, fs::perms::owner_write);
  if (::geteuid() == 0) {
    for (const auto& entry : fs::recursive_directory_iterator(node1)) ::chown(entry.path().c_str(), kNobody, kNobody);
    ::chown(node1.c_str(), kNobody, kNobody);
  }
  const OrdinaryRun run = run_as_ordinary_user({"run", "--data", node1.string(), "--port", "0"}, base);
  if (run.could_not_start) GTEST_SKIP() << "no ordinary user can run " << L1_NODE_EXE << " here";
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(run.err, "error: cannot read " + seed.string() + ": Permission denied\n");
  EXPECT_EQ(read_file(seed), kept);
  EXPECT_FALSE(fs::exists(node1 / "validator-secret.hex.tmp"));
}

// Node A runs; B names the same folder with another genesis. B used to set
// A's chain aside before it found the lock.
TEST_F(DataFolder, ASecondStartOnALockedFolderChangesNothing) {
  const fs::path node1 = make_network();
  const fs::path other = make_network("other");
  TestChain chain(node1 / "genesis.json", node1 / "validator-secret.hex");
  write_bytes(node1 / "blocks.bin", TestChain::record(chain.next()));
  auto a = start(node1);
  const auto before = snapshot(node1);
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--genesis", (other / "genesis.json").string()}, std::vector<std::string>{}}) {
    EXPECT_EQ(start_error(node1, extra), "error: another node is already running on " + node1.string() + "\n");
    EXPECT_EQ(snapshot(node1), before);
  }
  EXPECT_NE(a->out().find("Chain loaded at block 1 "), std::string::npos);
}

TEST_F(DataFolder, DoubtAboutTheVoteLogStopsStartUp) {
  const fs::path node1 = make_network();
  const fs::path wal = node1 / "wal.bin";
  // A complete record that is no consensus message, then a torn one.
  const Bytes undecodable{3, 0, 0, 0, 0xff, 0xff, 0xff, 9, 0};
  write_bytes(wal, undecodable);
  EXPECT_EQ(start_error(node1), "error: " + wal.string() + " is corrupt at byte 0: the record does not decode\n");
  EXPECT_EQ(read_bytes(wal), undecodable);

  // /proc/self/mem opens for reading and appending, and reading it at
  // offset 0 (never mapped) fails with EIO: a read error even root gets.
  fs::remove(wal);
  fs::create_symlink("/proc/self/mem", wal);
  EXPECT_EQ(start_error(node1), "error: cannot read " + wal.string() + ": Input/output error\n");
  fs::remove(wal);

  // A torn last record alone is cut, as a crash in an append leaves it.
  write_bytes(wal, {9, 0, 0, 0, 1, 2});
  auto node = start(node1);
  EXPECT_EQ(fs::file_size(wal), 0u);
}

// Setting one length field in the middle to FFFFFFFF used to cut every block
// after it without a word.
TEST_F(DataFolder, ABrokenLengthFieldStopsStartUpButATornTailIsCut) {
  const fs::path node1 = make_network();
  TestChain chain(node1 / "genesis.json", node1 / "validator-secret.hex");
  Bytes log;
  std::size_t third = 0;
  for (int h = 1; h <= 5; ++h) {
    if (h == 3) third = log.size();
    const Bytes r = TestChain::record(chain.next());
    log.insert(log.end(), r.begin(), r.end());
  }
  Bytes broken = log;
  for (int i = 0; i < 4; ++i) broken[third + i] = 0xff;
  write_bytes(node1 / "blocks.bin", broken);
  EXPECT_EQ(start_error(node1), "error: block log is corrupt at height 3: the length field at byte " +
                                    std::to_string(third) + " says 4294967295 bytes, over the 8 MiB limit\n");
  EXPECT_EQ(read_bytes(node1 / "blocks.bin"), broken);

  Bytes torn = log;
  const Bytes sixth = TestChain::record(chain.next());
  torn.insert(torn.end(), sixth.begin(), sixth.begin() + static_cast<std::ptrdiff_t>(sixth.size() / 2));
  write_bytes(node1 / "blocks.bin", torn);
  auto node = start(node1);
  EXPECT_NE(node->out().find("Chain loaded at block 5 "), std::string::npos);
  EXPECT_EQ(read_bytes(node1 / "blocks.bin"), log);
}

// A crash (SIGKILL at a fault point halfway through the write) leaves no
// half-written seed or genesis file, which would stop every later start.
TEST_F(DataFolder, ACrashWhileWritingANewFileLeavesItAbsentNotHalfWritten) {
  const fs::path node1 = make_network();
  const fs::path other = make_network("other");
  const fs::path seed = node1 / "validator-secret.hex";
  fs::remove(seed);
  std::optional<int> status;
  (void)start_error(node1, {}, {"L1_FAULT_POINT=durable-write-torn"}, &status);
  EXPECT_EQ(status, kBySignal) << "killed at the fault point";
  EXPECT_FALSE(fs::exists(seed));
  {
    auto node = start(node1);
    EXPECT_TRUE(std::regex_match(read_file(seed), std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(fs::status(seed).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }

  const std::vector<std::string> given{"--genesis", (other / "genesis.json").string()};
  (void)start_error(node1, given, {"L1_FAULT_POINT=durable-write-torn"}, &status);
  EXPECT_EQ(status, kBySignal) << "killed at the fault point";
  EXPECT_FALSE(fs::exists(node1 / "genesis.json"));
  auto node = start(node1, given);
  EXPECT_EQ(read_file(node1 / "genesis.json"), read_file(other / "genesis.json"));
  EXPECT_FALSE(fs::exists(node1 / "genesis.json.tmp"));
}

// A symlink to /dev/zero used to be read until the memory ran out.
TEST_F(DataFolder, GenesisFilesAreReadUpTo16MiB) {
  const fs::path node1 = make_network();
  const fs::path genesis = node1 / "genesis.json";
  EXPECT_EQ(start_error(node1, {"--genesis", "/dev/zero"}), "error: cannot read /dev/zero: larger than 16 MiB\n");
  const std::string kept = read_file(genesis);
  fs::remove(genesis);
  fs::create_symlink("/dev/zero", genesis);
  EXPECT_EQ(start_error(node1), "error: cannot read " + genesis.string() + ": larger than 16 MiB\n");
  fs::remove(genesis);
  {
    std::ofstream big(genesis, std::ios::binary);
  }
  fs::resize_file(genesis, (std::uintmax_t{16} << 20) + 1);
  EXPECT_EQ(start_error(node1), "error: cannot read " + genesis.string() + ": larger than 16 MiB\n");
  write_text(genesis, kept);
}

TEST_F(DataFolder, PortZeroPrintsThePortTheSystemChose) {
  const fs::path node1 = make_network();
  NodeProcess node({"run", "--data", node1.string(), "--port", "0"}, base / "log");
  ASSERT_TRUE(node.wait_for_output("On this computer:  http://localhost:")) << node.out() << node.err();
  const std::regex line("On this computer:  http://localhost:([0-9]+)\n");
  std::smatch found;
  std::string out = node.out();
  for (int tries = 0; tries < 100 && !std::regex_search(out, found, line); ++tries) {
    std::this_thread::sleep_for(20ms);
    out = node.out();
  }
  ASSERT_TRUE(std::regex_search(out, found, line)) << out;
  const int port = std::stoi(found[1]);
  EXPECT_NE(port, 0);
  httplib::Client client("127.0.0.1", port);
  auto status = client.Get("/api/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  if (std::regex_search(out, found, std::regex("On the same Wi-Fi: http://[0-9.]+:([0-9]+)\n"))) {
    EXPECT_EQ(std::stoi(found[1]), port);
  }
}

// Three tasks for the ordinary user: the main thread and two of the node's
// threads fit, the HTTP workers do not. Whichever spawn fails, the node must
// end with its message, not with an uncaught exception.
TEST_F(DataFolder, AFailedThreadSpawnEndsWithItsMessage) {
  const fs::path node1 = make_network();
  if (::geteuid() == 0) {
    for (const auto& entry : fs::recursive_directory_iterator(node1)) ::chown(entry.path().c_str(), kNobody, kNobody);
    ::chown(node1.c_str(), kNobody, kNobody);
  }
  const OrdinaryRun run = run_as_ordinary_user({"run", "--data", node1.string(), "--port", "0"}, base, 3);
  if (run.could_not_start) GTEST_SKIP() << "no ordinary user can run " << L1_NODE_EXE << " here";
  EXPECT_NE(run.out.find("Chain loaded at block 0 "), std::string::npos) << run.out << run.err;
  EXPECT_EQ(run.err, "failed to spawn thread\n");
  EXPECT_EQ(run.status, std::nullopt) << "ended by abort";
}

// The HTTP server's serve() returns only when its workers have ended; the
// fault point stops the server before it serves.
TEST_F(DataFolder, AServerThatEndsEndsTheProcessWithItsMessage) {
  const fs::path node1 = make_network();
  std::optional<int> status;
  EXPECT_EQ(start_error(node1, {}, {"L1_FAULT_POINT=http-server-stops"}, &status),
            "threads should not terminate unexpectedly\n");
  EXPECT_EQ(status, kBySignal) << "ended by abort";
}

}  // namespace
}  // namespace l1::cli
