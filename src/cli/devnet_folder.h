// `devnet --out`: a data folder that `run` can start, holding a long
// synthetic chain of signed transfers that is streamed into its block log.
#pragma once

#include <cstdint>
#include <filesystem>

namespace l1::cli {

struct DevnetFolderPlan {
  std::filesystem::path folder;  // must not exist yet
  std::uint64_t senders = 4000;  // funded in the genesis, keys from the devnet seeds
  std::uint64_t blocks = 5;
  // Transfers per block at most; fewer when the block's transaction bytes
  // or its transaction count run out, or when there are fewer senders.
  std::uint64_t txs = 2000;
  // The first this many transfers pay fresh addresses, each its own new
  // account; later ones go between the senders.
  std::uint64_t new_accounts = 0;
};

// Writes genesis.json, validator-secret.hex (a new random authority, the
// only validator) and blocks.bin, printing progress; answers the exit
// status. The blocks' timestamps lie in the past, one second apart, so a
// node running the folder goes on at wall-clock time.
int write_devnet_folder(const DevnetFolderPlan& plan);

}  // namespace l1::cli
