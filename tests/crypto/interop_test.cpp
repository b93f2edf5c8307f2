// Our keys and signatures against an independent implementation from the
// npm registry (tests/interop, installed by the setup step).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "crypto/account_keys.h"
#include "crypto/signature.h"
#include "util/hex.h"

namespace l1::crypto {
namespace {

// Runs the command through the shell and collects everything it writes to standard output, in
// reads of up to 64 KiB at a time. If popen fails, the result is an empty string, which the test
// reads as missing tooling. The exit status returned by pclose is not checked, so only the output
// counts.
std::string run_capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Reads a JSON string field as hex and returns its bytes.
Bytes bytes_of(const nlohmann::json& j) { return *from_hex(j.get<std::string>()); }

TEST(Interop, KeysAndSignaturesAgreeWithNoble) {
  const std::string script = std::string(L1_TEST_DATA_DIR) + "/../interop/pq_interop.mjs";
  // Each message byte is i * 7 truncated to eight bits, so byte 40 is 280 - 256 = 24.
  Hash32 message{};
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i * 7);

  struct Ours {
    AccountKeys keys;
    std::vector<IndexedSig> sigs;
  };
  std::vector<Ours> ours;
  nlohmann::json input = {{"message", to_hex(message)}, {"cases", nlohmann::json::array()}};
  // Each entry is a seed fill byte and a hybrid flag: three single-key cases and one hybrid case
  // that adds a second key.
  const std::pair<std::uint8_t, bool> table[] = {{0x00, false}, {0x01, false}, {0xff, false}, {0x42, true}};
  for (auto [fill, hybrid] : table) {
    Seed seed;
    // Each seed byte is the fill XOR i * 13, truncated to a byte; with fill 0x01 and i = 1 this
    // gives 13 ^ 1 = 12.
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(fill ^ (i * 13));
    Ours o{account_keys(seed, hybrid), {}};
    o.sigs = sign_with(o.keys.keypairs, o.keys.policy, message);
    nlohmann::json c = {{"seed", to_hex(seed)},
                        {"hybrid", hybrid},
                        {"ml_pk", to_hex(o.keys.policy.keys[0].key)},
                        {"ml_sig", to_hex(o.sigs[0].signature.bytes)}};
    // A hybrid policy carries a second key at index 1, and the check loop below relies on this by
    // testing keys.size() == 2.
    if (hybrid) {
      c["slh_pk"] = to_hex(o.keys.policy.keys[1].key);
      c["slh_sig"] = to_hex(o.sigs[1].signature.bytes);
    }
    input["cases"].push_back(c);
    ours.push_back(std::move(o));
  }
  const std::string path = ::testing::TempDir() + "l1-interop-input.json";
  std::ofstream(path) << input.dump();

  // The script path and the input path are wrapped in single quotes for the shell.
  const std::string output = run_capture("node '" + script + "' '" + path + "'");
  ASSERT_FALSE(output.empty()) << "node or the pinned npm packages are missing (run scripts/setup.sh)";
  nlohmann::json theirs = nlohmann::json::parse(output);
  // Our cases and the script's results are paired by position, so the script must keep the order
  // of its input.
  ASSERT_EQ(theirs["cases"].size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const auto& t = theirs["cases"][i];
    const auto& keys = ours[i].keys.policy.keys;
    // Three checks per case: the same seed yields the same public key on both sides, the script
    // accepts our signature, and our verify accepts the script's signature.
    EXPECT_EQ(bytes_of(t["ml_pk"]), keys[0].key) << i;
    EXPECT_TRUE(t["ml_ours_verifies"].get<bool>()) << i;
    EXPECT_TRUE(verify(keys[0], message, Signature{SchemeId::kMlDsa65, bytes_of(t["ml_sig"])})) << i;
    if (keys.size() == 2) {
      EXPECT_EQ(bytes_of(t["slh_pk"]), keys[1].key) << i;
      EXPECT_TRUE(t["slh_ours_verifies"].get<bool>()) << i;
      EXPECT_TRUE(verify(keys[1], message, Signature{SchemeId::kSlhDsaSha2_128s, bytes_of(t["slh_sig"])})) << i;
    }
  }
}

}  // namespace
}  // namespace l1::crypto
