// Dispatch, usage text, option lookup and code-id.
#include <gtest/gtest.h>

#include <fstream>

#include "cli/arguments.h"
#include "cli/command_runner.h"
#include "codec/hash.h"
#include "crypto/account_keys.h"
#include "util/hex.h"

namespace l1::cli {
namespace {

using testing::run_node;

// The exact text printed to standard error for any word that is not a command.
const char* const kUsage =
    "usage:\n"
    "  l1-node                (no arguments: join the network as a follower node)\n"
    "  l1-node run [--data DIR] [--port N] [--site DIR] [--peers URL,URL]\n"
    "  l1-node new-network [--out DIR] [--validators N] [--addresses URL,URL]\n"
    "                      [--name NAME] [--ticker TICKER] [--supply COINS] [--stake COINS]\n"
    "                      [--unbonding-days N] [--max-missed-blocks N]\n"
    "  l1-node keygen [--hybrid]\n"
    "  l1-node devnet [--accounts N] [--blocks N] [--txs N]\n"
    "                 [--out DIR] [--new-accounts N]\n";

TEST(Entry, UnknownCommandsPrintUsageAndExit2) {
  // Help flags, the empty word, misspellings and wrong case all count as unknown: usage text,
  // status 2 and nothing on standard output.
  for (const char* word : {"--help", "-h", "", "keygne", "RUN", "help"}) {
    auto r = run_node({word});
    EXPECT_EQ(r.status, 2) << word;
    EXPECT_EQ(r.err, kUsage) << word;
    EXPECT_EQ(r.out, "") << word;
  }
}

TEST(Entry, OptionLookup) {
  // value() returns the element after the first exact match, even if it looks like an option.
  Arguments args({"run", "--port", "--data", "x", "--port", "9", "--hybrid", "--peers"});
  EXPECT_EQ(args.value("--port"), "--data");  // first occurrence, value whatever it looks like
  EXPECT_EQ(args.value("--data"), "x");
  // "--peers" is the last element, so it has no value and the lookup is empty.
  EXPECT_FALSE(args.value("--peers"));        // last element: absent
  EXPECT_FALSE(args.value("--site"));
  // Only exact option names match; the "--port=9" form is not split.
  EXPECT_FALSE(args.value("--port=9"));
  EXPECT_TRUE(args.flag("--hybrid"));
  EXPECT_FALSE(args.flag("--HYBRID"));
}

class CodeId : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& content) {
    // The name is appended directly to TempDir(), which GoogleTest returns with a trailing
    // separator.
    std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Expected output: the hex of the file bytes hashed under the contract-code tag, followed by a
  // newline.
  static std::string expected(const std::string& content) {
    return to_hex(codec::hash(codec::Tag::kContractCodeId, as_bytes(content))) + "\n";
  }
};

TEST_F(CodeId, PrintsTheCodeIdentifierOfTheFirstFile) {
  // 5000 bytes of 0x13 go in the first file; the second file's content must not affect the output.
  std::string code(5000, '\x13');
  std::string a = write("code-a.elf", code), b = write("code-b.elf", "other");
  auto r = run_node({"code-id", a, b});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected(code));
  EXPECT_EQ(r.err, "");
}

// An empty file is read as zero bytes and hashed like the empty string.
TEST_F(CodeId, EmptyFileHashesTheEmptyString) {
  auto r = run_node({"code-id", write("empty.elf", "")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected(""));
}

TEST_F(CodeId, MissingOrUnreadableFileShowsUsageWithStatus0) {
  // No argument, a path that does not exist and a folder all give the usage line on standard
  // error, with status 0.
  for (std::vector<std::string> args : {std::vector<std::string>{"code-id"},
                                        {"code-id", "/nonexistent/file.elf"},
                                        {"code-id", ::testing::TempDir()}}) {
    auto r = run_node(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: l1-node code-id FILE\n");
  }
}

}  // namespace
}  // namespace l1::cli

namespace l1::cli {
namespace {

TEST(Keygen, PrintsSeedAddressKeysAndWarning) {
  for (bool hybrid : {false, true}) {
    auto r = run_node(hybrid ? std::vector<std::string>{"keygen", "--hybrid"} : std::vector<std::string>{"keygen"});
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> lines;
    std::size_t start = 0, end;
    // Splits on '\n'; `start` equal to the size afterwards means the output ends with a newline.
    while ((end = r.out.find('\n', start)) != std::string::npos) {
      lines.push_back(r.out.substr(start, end - start));
      start = end + 1;
    }
    EXPECT_EQ(start, r.out.size());
    // Seed, address, one key line (two with --hybrid), and the warning.
    ASSERT_EQ(lines.size(), hybrid ? 5u : 4u);
    // A 9-character label plus 64 hex characters, which is a 32-byte seed.
    ASSERT_EQ(lines[0].size(), 9u + 64u);
    EXPECT_EQ(lines[0].substr(0, 9), "seed     ");
    auto seed = from_hex_fixed<32>(lines[0].substr(9));
    ASSERT_TRUE(seed);
    // Deriving the keys again from the printed seed checks that the printed address belongs to it.
    crypto::AccountKeys keys = crypto::account_keys(*seed, hybrid);
    EXPECT_EQ(lines[1], "address  " + to_hex(keys.address));
    EXPECT_EQ(lines[2], "key      MlDsa65, 1952 byte public key");
    if (hybrid) {
      EXPECT_EQ(lines[3], "key      SlhDsaSha2_128s, 32 byte public key");
    }
    EXPECT_EQ(lines.back(), "Keep the seed secret. Anyone holding it controls the address.");
  }
  // The first 73 characters are the seed line; two runs must differ, so each run makes a new seed.
  EXPECT_NE(run_node({"keygen"}).out.substr(0, 73), run_node({"keygen"}).out.substr(0, 73));
}

}  // namespace
}  // namespace l1::cli
