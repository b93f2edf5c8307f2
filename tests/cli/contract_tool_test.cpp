// The contract author's runner, end to end through its executable.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/command_runner.h"

namespace l1::cli {
namespace {

testing::CommandOutput run_tool(std::vector<std::string> args) {
  return testing::run_program(L1_CONTRACT_EXE, args);
}

// The path of a built contract, `name` plus .elf, inside L1_CONTRACTS_DIR.
std::string contract(const char* name) { return std::string(L1_CONTRACTS_DIR) + "/" + name + ".elf"; }

TEST(ContractTool, DeployPrintsTheReceiptWithTheCreatedAddress) {
  // supply 5, name "T", symbol "S"
  auto r = run_tool({"deploy", contract("token"), "--input", "05000000000000000154" "0153"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_TRUE(j["ok"].get<bool>());
  EXPECT_EQ(j["created"].get<std::string>().size(), 64u);
  EXPECT_EQ(j["events"].size(), 1u);
  EXPECT_TRUE(j["message"].is_null());
  // Members in byte order of their names, compact.
  EXPECT_EQ(r.out.substr(0, 12), "{\"created\":\"");
  EXPECT_NE(r.out.find("],\"gas_used\":"), std::string::npos);
}

TEST(ContractTool, RunReportsFailuresAsReceipts) {
  // A failing contract still gives exit status 0; the failure is reported inside the receipt as ok
  // false.
  auto r = run_tool({"run", contract("probe"), "--input", "01" "05000000", "--gas", "30000"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_FALSE(j["ok"].get<bool>());
  EXPECT_EQ(j["output"], "0000000000");
  // The output holds five zero bytes as hex, and the message holds the same five bytes as raw
  // characters.
  EXPECT_EQ(j["message"], std::string(5, '\0'));
  EXPECT_TRUE(j["created"].is_null());

  auto echo = run_tool({"run", contract("probe"), "--input", "00abcd", "--value", "0"});
  EXPECT_EQ(nlohmann::json::parse(echo.out)["output"], "abcd");
}

TEST(ContractTool, BadFilesAndOptionsFail) {
  // Each bad file or option must give a nonzero status and some text on stderr, and print nothing
  // on stdout.
  for (std::vector<std::string> args : {std::vector<std::string>{"run", "/nonexistent.elf"},
                                        {"run", contract("probe"), "--input", "xyz"},
                                        {"run", contract("probe"), "--gas", "-1"},
                                        {"run", contract("probe"), "--caller", "abc"}}) {
    auto r = run_tool(args);
    EXPECT_NE(r.status, 0) << args.back();
    EXPECT_FALSE(r.err.empty());
    EXPECT_TRUE(r.out.empty());
  }
  // Running the tool with no arguments at all must exit with status 2.
  EXPECT_EQ(run_tool({}).status, 2);
}

}  // namespace
}  // namespace l1::cli
