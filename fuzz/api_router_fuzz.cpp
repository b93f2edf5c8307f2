// Routes arbitrary API requests (method, path, query and body) against a
// node on a fresh one-validator chain. Every answer must be a well-formed
// response: a known status, and JSON wherever JSON is promised.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "api/router.h"
#include "codec/encoding.h"
#include "ledger/genesis/genesis.h"
#include "ledger/staking/registry.h"
#include "node/node_key.h"
#include "node/startup.h"
#include "util/hex.h"

namespace {

namespace fs = std::filesystem;

// Built once per process on first use and then shared by every run, so state left by one input
// carries into later ones.
l1::node::NodeState& node() {
  static std::unique_ptr<l1::node::NodeState> state = [] {
    // The folder name carries the process id, so parallel fuzzing processes never share a data
    // folder.
    const fs::path folder = fs::temp_directory_path() / ("l1-router-fuzz-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    l1::crypto::Seed seed{};
    // A fixed seed gives the same validator key, and so the same chain, on every start.
    seed[0] = 7;
    const l1::node::NodeKey key = l1::node::NodeKey::from_seed(seed);
    l1::ledger::Genesis genesis;
    genesis.name = "Fuzz";
    genesis.ticker = "F";
    genesis.chain_id = 99;
    l1::ledger::ValidatorRecord record;
    record.key = key.policy;
    // The validator is given the rules' minimum stake.
    record.stake = genesis.rules.min_stake;
    record.owner = key.address;
    genesis.validators =
        l1::to_hex(l1::codec::encode(std::vector<l1::ledger::ValidatorRecord>{record}, "encode validators"));
    // The validator's own address receives the only genesis allocation.
    genesis.allocations.emplace_back(l1::to_hex(key.address), 1'000'000);
    std::ofstream(folder / "genesis.json") << l1::ledger::genesis_json(genesis);
    std::ofstream(folder / "validator-secret.hex") << l1::to_hex(seed);
    l1::node::NodeOptions options;
    options.data_folder = folder;
    auto opened = l1::node::open_data_folder(options);
    // A node that cannot open makes every run meaningless, so setup stops the process.
    if (!opened) std::abort();
    return std::move(*opened);
  }();
  return *state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kMethods[] = {"GET", "POST", "PUT", "HEAD", "OPTIONS", "DELETE"};
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The first line is the target and the rest is the body. Without a newline the whole input is
  // the target and the body is empty.
  const std::size_t line = input.find('\n');
  const std::string_view target = input.substr(0, line);
  const std::string_view body = line == std::string_view::npos ? std::string_view{} : input.substr(line + 1);
  const std::size_t question = target.find('?');

  l1::api::RequestFacts request;
  // The same first byte also sets local through its high bit. For example, 0x83 gives 131 % 6 = 5,
  // which is DELETE, with local set.
  request.method = kMethods[data[0] % 6];
  request.path = target.substr(0, question);
  request.query = question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
  request.body = body;
  request.local = (data[0] & 0x80) != 0;
  const l1::api::RouteOutcome outcome = l1::api::route_api(node(), request, l1::node::Clock::now());

  const l1::api::Response& r = outcome.response;
  if (r.status < 200 || r.status > 599) std::abort();
  // A body labelled JSON must parse. Other content types are not checked.
  if (r.content_type == "application/json" && !nlohmann::json::accept(r.body)) std::abort();
  return 0;
}
