// The newest checkpoint, offered to nodes that sync their state: its
// manifest (height, header hash, size, a hash per chunk) and its chunks.
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "api/handlers.h"
#include "node/checkpoint_writer.h"
#include "node/fault_point.h"
#include "node/file_io.h"
#include "util/hex.h"

namespace l1::api {

// Answers with the manifest of the checkpoint offered at this moment, or 404 when none is offered
// yet.
RouteOutcome get_checkpoint_manifest(const node::NodeState& node, const RouteCall&) {
  const auto offered = node.checkpoints.offered();
  if (!offered) return {error_answer(404, "No checkpoint yet"), std::nullopt};
  nlohmann::json chunks = nlohmann::json::array();
  for (const Hash32& hash : offered->chunks) chunks.push_back(to_hex(hash));
  const nlohmann::json out{
      {"height", offered->height},       {"header_hash", to_hex(offered->header_hash)},
      {"size", offered->size},           {"chunk_size", node::kSyncChunkBytes},
      {"chunks", std::move(chunks)},
  };
  return {json_answer(out), std::nullopt};
}

// Serves one chunk of the offered checkpoint, picked by height and chunk number and read from the
// checkpoint's file at the chunk's offset.
RouteOutcome get_checkpoint_chunk(const node::NodeState& node, const RouteCall& call) {
  const std::optional<std::uint64_t> height = parse_path_number(call.params[0]);
  const std::optional<std::uint64_t> number = parse_path_number(call.params[1]);
  if (!height || !number) return {error_answer(400, "Checkpoint height and chunk must be numbers"), std::nullopt};
  const auto offered = node.checkpoints.offered();
  // A height other than the one offered now gets 404, so a peer must fetch the manifest again once
  // the offer moves on.
  if (!offered || offered->height != *height || *number >= offered->chunks.size()) {
    return {error_answer(404, "No such checkpoint chunk"), std::nullopt};
  }
  const std::uint64_t offset = *number * node::kSyncChunkBytes;
  // The last chunk may be short: with a size of two and a half chunks, chunk 2 starts two chunks
  // in and holds only the half chunk left.
  Bytes chunk(static_cast<std::size_t>(std::min(node::kSyncChunkBytes, offered->size - offset)));
  const int fd = ::open(offered->file.c_str(), O_RDONLY | O_CLOEXEC);
  // Each request opens the file, and it is closed before answering, whether or not the read
  // succeeded.
  const bool read = fd >= 0 && node::read_exact_at(fd, chunk, offset).ok();
  if (fd >= 0) ::close(fd);
  if (!read) return {error_answer(500, "Could not read the checkpoint from disk"), std::nullopt};
  // A test's way to play a peer whose disk or memory flips a bit.
  if (node::fault_point_reached("checkpoint-chunk-flip") && !chunk.empty()) chunk[chunk.size() / 2] ^= 0x01;
  return {encoded_answer(std::move(chunk)), std::nullopt};
}

}  // namespace l1::api
