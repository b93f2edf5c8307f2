// The command line of l1-load: what it refuses and what it reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "load/load_run.h"
#include "load/options.h"

namespace l1::load {
namespace {

// The required --node and --founder pair comes first, so each case varies only the trailing
// options it is testing.
std::vector<std::string> with_required(std::vector<std::string> extra) {
  std::vector<std::string> args = {"--node", "http://127.0.0.1:8101", "--founder", "seed.txt"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Each case must be refused with exactly the one-line message given. When both required options
// are missing, or only --founder is present, the --node message is the one reported.
TEST(LoadOptions, RefusesWithOneLineSayingWhy) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // A leading minus is not read as a number, while "+900" is accepted in the next test. "inf" and
  // 0 are refused for --rate, and a bare word is reported as an unknown option. For --node, the
  // scheme must be http(s), there must be no path, the port must lie in 1..65535 and any bracket
  // must be closed. Non-loopback hosts need --allow-remote, and "127.example.com" is a name, not a
  // 127.x address.
  const Case cases[] = {
      {{}, "--node URL is required"},
      {{"--node", "http://127.0.0.1:8101"}, "--founder FILE is required"},
      {{"--founder", "seed.txt"}, "--node URL is required"},
      {with_required({"--txs"}), "--txs expects a value"},
      {with_required({"--txs", "many"}), "--txs expects a number"},
      {with_required({"--txs", "0"}), "--txs must be between 1 and 1000000"},
      {with_required({"--accounts", "-3"}), "--accounts expects a number"},
      {with_required({"--threads", "0"}), "--threads must be between 1 and 24"},
      {with_required({"--threads", "25"}), "--threads must be between 1 and 24"},
      {with_required({"--seconds", "0"}), "--seconds must be between 1 and 86400"},
      {with_required({"--rate", "0"}), "--rate expects a number above 0 or max"},
      {with_required({"--rate", "fast"}), "--rate expects a number above 0 or max"},
      {with_required({"--rate", "inf"}), "--rate expects a number above 0 or max"},
      {with_required({"--verbose"}), "unknown option --verbose"},
      {with_required({"8101"}), "unknown option 8101"},
      {{"--node", "127.0.0.1:8101", "--founder", "f"}, "--node expects a URL such as http://127.0.0.1:8101"},
      {{"--node", "ftp://127.0.0.1:8101", "--founder", "f"}, "--node expects a URL such as http://127.0.0.1:8101"},
      {{"--node", "http://127.0.0.1:8101/api", "--founder", "f"}, "--node expects a URL such as http://127.0.0.1:8101"},
      {{"--node", "http://127.0.0.1:0", "--founder", "f"}, "--node expects a URL such as http://127.0.0.1:8101"},
      {{"--node", "http://127.0.0.1:65536", "--founder", "f"}, "--node expects a URL such as http://127.0.0.1:8101"},
      {{"--node", "http://127.0.0.1:", "--founder", "f"}, "--node expects a URL such as http://127.0.0.1:8101"},
      {{"--node", "http://[::1:8101", "--founder", "f"}, "--node expects a URL such as http://127.0.0.1:8101"},
      {{"--node", "http://10.1.2.3:8101", "--founder", "f"},
       "http://10.1.2.3:8101 is not on this computer; add --allow-remote to load it anyway"},
      {{"--node", "http://127.example.com:8101", "--founder", "f"},
       "http://127.example.com:8101 is not on this computer; add --allow-remote to load it anyway"},
  };
  // The expected message is streamed into the assertion so a failure names the case that wrongly
  // parsed.
  for (const Case& c : cases) {
    auto parsed = parse_options(c.args);
    ASSERT_FALSE(parsed.ok()) << c.error;
    EXPECT_EQ(parsed.error(), c.error);
  }
}

// "+900" parses as 900, --rate accepts a fraction, and --no-receipts turns receipts off.
TEST(LoadOptions, ReadsEveryOption) {
  auto parsed = parse_options(with_required({"--accounts", "50", "--txs", "+900", "--threads", "3", "--rate", "2500.5",
                                             "--seconds", "10", "--no-receipts"}));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->node.text(), "http://127.0.0.1:8101");
  EXPECT_EQ(parsed->founder_path, "seed.txt");
  EXPECT_EQ(parsed->accounts, 50u);
  EXPECT_EQ(parsed->txs, 900u);
  EXPECT_EQ(parsed->threads, 3u);
  ASSERT_TRUE(parsed->rate.has_value());
  EXPECT_EQ(*parsed->rate, 2500.5);
  EXPECT_EQ(parsed->seconds, 10u);
  EXPECT_FALSE(parsed->receipts);

  // "max" leaves rate empty rather than storing a number. Omitted options fall back to receipts on
  // and 60 seconds.
  auto defaults = parse_options(with_required({"--rate", "max"}));
  ASSERT_TRUE(defaults.ok());
  EXPECT_FALSE(defaults->rate.has_value());
  EXPECT_TRUE(defaults->receipts);
  EXPECT_EQ(defaults->seconds, 60u);
}

TEST(LoadOptions, NodeUrlsOnThisComputerOrAllowedRemote) {
  struct Case {
    std::string url;
    std::string text;
    bool loopback;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8101", "http://127.0.0.1:8101", true},
      {"http://127.0.0.1:8101//", "http://127.0.0.1:8101", true},
      {"HTTP://LocalHost:9000/", "http://LocalHost:9000", true},
      {"http://127.255.3.4:1", "http://127.255.3.4:1", true},
      {"http://[::1]:8101", "http://[::1]:8101", true},
      {"http://localhost", "http://localhost:80", true},
      {"https://node.example.org", "https://node.example.org:443", false},
      {"http://128.0.0.1:8101", "http://128.0.0.1:8101", false},
      {"http://127.0.0.256:8101", "http://127.0.0.256:8101", false},
      {"http://[::2]:8101", "http://[::2]:8101", false},
  };
  for (const Case& c : cases) {
    auto url = parse_node_url(c.url);
    ASSERT_TRUE(url.ok()) << c.url;
    EXPECT_EQ(url->text(), c.text);
    EXPECT_EQ(url->loopback(), c.loopback) << c.url;
    // With --allow-remote every valid URL is accepted, loopback or not.
    auto parsed = parse_options(std::vector<std::string>{"--node", c.url, "--founder", "f", "--allow-remote"});
    EXPECT_TRUE(parsed.ok()) << c.url;
  }
}

// The remote URL is refused with the usage status even though the founder path does not exist, so
// options are checked before the file is read. --help exits 0 without the required options.
TEST(LoadOptions, BadOptionsExitWithUsageStatusBeforeTouchingAnything) {
  std::vector<std::string> args = {"--node", "http://10.0.0.1:8101", "--founder", "/nonexistent/seed"};
  EXPECT_EQ(load_main(args), kExitUsage);
  args = {"--txs", "x"};
  EXPECT_EQ(load_main(args), kExitUsage);
  args = {"--help"};
  EXPECT_EQ(load_main(args), 0);
}

}  // namespace
}  // namespace l1::load
