// What `run` and follower mode hand to node start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "node/console_line.h"

namespace l1::node {

struct NodeOptions {
  std::filesystem::path data_folder = "data";
  std::uint16_t port = 8080;
  std::optional<std::filesystem::path> site_folder;
  std::vector<std::string> peers;
  std::optional<std::filesystem::path> genesis_file;
  bool open_browser = false;
  bool follower = false;
  LogFormat log_format = LogFormat::kPlain;
  // A checkpoint every this many blocks (0: none).
  std::uint64_t checkpoint_every = 1000;
  // Ignore checkpoints at start-up and replay every block.
  bool replay_all = false;
  // A new node catches up block by block instead of syncing a peer's state.
  bool full_sync = false;
};

}  // namespace l1::node
