/*
 * Lets a node with an empty folder start from a peer's checkpoint instead of replaying every
 * block. sync_state collects each peer's offer, keeps the well-formed ones and tries them from the
 * highest height down. download fetches every chunk into synced.tmp, checks its size and hash, and
 * verifies the first chunk's head against the genesis validators with a light client.
 * load_checkpoint then checks the whole file. The first one that succeeds is renamed into the
 * checkpoint folder and hard-linked as the synced base file, which start-up treats as the lowest
 * height the node holds.
 */
#include "node/state_sync.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "codec/encoding.h"
#include "light/light_client.h"
#include "node/catch_up_meter.h"
#include "node/checkpoint_writer.h"
#include "node/console_line.h"
#include "node/file_io.h"
#include "node/peer_client.h"
#include "util/file_io.h"
#include "util/hex.h"

namespace l1::node {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// Far above any real state; a peer offering more is not believed.
constexpr std::uint64_t kMaxOfferBytes = std::uint64_t{1} << 40;

// One peer's advertised checkpoint: its height, header hash and total size, and the expected hash
// of each fixed-size chunk in order.
struct Offer {
  std::string peer;
  std::uint64_t height = 0;
  Hash32 header_hash{};
  std::uint64_t size = 0;
  std::vector<Hash32> chunks;
};

std::optional<Hash32> hash_from_hex(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  auto bytes = from_hex(value.get<std::string>());
  // Only strings that decode to exactly 32 bytes are accepted.
  if (!bytes || bytes->size() != 32) return std::nullopt;
  Hash32 hash;
  std::copy(bytes->begin(), bytes->end(), hash.begin());
  return hash;
}

Result<Offer, std::string> read_offer(const std::string& peer, const nlohmann::json& json) {
  const std::string unreadable = "its checkpoint offer is not readable";
  if (!json.is_object()) return Err{unreadable};
  Offer offer;
  offer.peer = peer;
  const auto height = json.find("height"), size = json.find("size"), chunk_size = json.find("chunk_size");
  const auto chunks = json.find("chunks");
  if (height == json.end() || !height->is_number_unsigned() || size == json.end() || !size->is_number_unsigned() ||
      chunk_size == json.end() || !chunk_size->is_number_unsigned() || chunks == json.end() || !chunks->is_array()) {
    return Err{unreadable};
  }
  // A missing header_hash defaults to null, which hash_from_hex rejects.
  auto header_hash = hash_from_hex(json.value("header_hash", nlohmann::json()));
  if (!header_hash) return Err{unreadable};
  offer.height = height->get<std::uint64_t>();
  offer.size = size->get<std::uint64_t>();
  offer.header_hash = *header_hash;
  // The chunk size must equal this node's, so chunk n covers the same bytes on both sides. The
  // count must be the size divided by it, rounded up: a size of 2.5 chunks needs 3 hashes.
  if (chunk_size->get<std::uint64_t>() != kSyncChunkBytes || offer.size == 0 || offer.size > kMaxOfferBytes ||
      chunks->size() != (offer.size + kSyncChunkBytes - 1) / kSyncChunkBytes) {
    return Err{std::string("its checkpoint offer does not add up")};
  }
  for (const nlohmann::json& chunk : *chunks) {
    auto hash = hash_from_hex(chunk);
    if (!hash) return Err{unreadable};
    offer.chunks.push_back(*hash);
  }
  return offer;
}

std::string megabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", bytes / 1e6);
  return text;
}

// The checkpoint's header and commit must be what the set followed from the
// genesis decided; the set named as the deciding one must be that set.
Result<void, std::string> check_head(const CheckpointHead& head, const Offer& offer,
                                     const ledger::GenesisState& genesis) {
  if (head.genesis_hash != genesis.hash) return Err{std::string("it offers a checkpoint of another chain")};
  if (head.height() != offer.height || head.header.hash() != offer.header_hash) {
    return Err{std::string("its checkpoint is not the one it offered")};
  }
  light::LightClient client(genesis);
  const std::string unsigned_text = "its checkpoint's header is not signed by the validators this chain began with";
  std::optional<light::SetChange> at_height;
  // The recorded set changes are replayed in order onto the genesis validators. Each must decode,
  // carry its own height and not lie above the checkpoint. A change at the checkpoint's own height
  // is held back, because that header is signed by the set before it.
  for (const ValidatorChanges::Entry& entry : head.changes) {
    auto change = codec::decode<light::SetChange>(entry.change);
    if (!change || change->header.height != entry.height || entry.height > head.height()) return Err{unsigned_text};
    if (entry.height == head.height()) {
      at_height = std::move(*change);
      break;
    }
    if (!client.apply_change(*change)) return Err{unsigned_text};
  }
  if (!client.verify_header(head.header, head.commit)) return Err{unsigned_text};
  // The deciding set named in the head must have the same voting power as the set the changes led
  // to.
  if (!light::same_voting_power(client.validators(), head.deciding_set)) return Err{unsigned_text};
  // A held-back change must concern this very header, and it must apply cleanly.
  if (at_height && (at_height->header != head.header || !client.apply_change(*at_height))) return Err{unsigned_text};
  return {};
}

// Fetches every chunk of the offer into `file`, checking each as it comes.
Result<void, std::string> download(PeerClient& client, const Offer& offer, const ledger::GenesisState& genesis,
                                   const fs::path& file) {
  // O_TRUNC overwrites whatever an earlier, failed offer left in the file.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Err{"cannot write " + file.string() + ": " + system_error_text(errno)};
  const auto start = SteadyClock::now();
  auto last_line = start;
  Result<void, std::string> outcome;
  for (std::size_t n = 0; n < offer.chunks.size(); ++n) {
    const std::string url =
        offer.peer + "/api/sync/checkpoint/" + std::to_string(offer.height) + "/" + std::to_string(n);
    auto chunk = client.fetch(url);
    if (!chunk) {
      outcome = Err{chunk.error()};
      break;
    }
    // Every chunk but the last is full. For a size of 2.5 chunks, chunk 2 must be half a chunk,
    // and read_offer's count check keeps n times the chunk size below the size.
    const std::uint64_t expected = std::min<std::uint64_t>(kSyncChunkBytes, offer.size - n * kSyncChunkBytes);
    if (chunk->size() != expected || chunk_hash(*chunk) != offer.chunks[n]) {
      outcome = Err{"it sent chunk " + std::to_string(n) + " not matching its offer"};
      break;
    }
    // The head sits in chunk 0 and is checked before anything is written, so a peer offering
    // another chain is dropped after one chunk.
    if (n == 0) {
      auto head = decode_checkpoint_head(*chunk);
      if (!head) {
        outcome = Err{"its checkpoint " + head.error()};
        break;
      }
      if (auto checked = check_head(*head, offer, genesis); !checked) {
        outcome = checked;
        break;
      }
    }
    if (auto written = write_all(fd, *chunk, std::nullopt); !written) {
      outcome = Err{"cannot write " + file.string() + ": " + written.error()};
      break;
    }
    const auto now = SteadyClock::now();
    // Progress prints at most every 2 seconds. done counts whole chunks, so it is capped at the
    // offer's size.
    if (now - last_line >= std::chrono::seconds(2)) {
      last_line = now;
      const double done = static_cast<double>((n + 1) * kSyncChunkBytes);
      const double seconds = std::chrono::duration<double>(now - start).count();
      const double rate = done / seconds;
      const double left = static_cast<double>(offer.size) - std::min(done, static_cast<double>(offer.size));
      print_line("Syncing state: " + megabytes(std::min(done, static_cast<double>(offer.size))) + " of " +
                 megabytes(static_cast<double>(offer.size)) + " MB, " + megabytes(rate) + " MB/s, about " +
                 duration_text(left / rate) + " left.");
    }
  }
  // Data is flushed to disk only after a complete download. The descriptor is closed on every
  // path.
  if (outcome) {
    if (auto synced = sync_data(fd); !synced) outcome = Err{"cannot write " + file.string() + ": " + synced.error()};
  }
  ::close(fd);
  return outcome;
}

void drop(const std::string& peer, const std::string& reason) {
  print_line("Dropped " + peer + " for state sync: " + reason + ".");
}

}  // namespace

std::optional<SyncedState> sync_state(const std::vector<std::string>& peers, const ledger::GenesisState& genesis,
                                      const fs::path& data_folder) {
  PeerClient client;
  std::vector<Offer> offers;
  for (const std::string& peer : peers) {
    auto json = client.fetch_json(peer + "/api/sync/checkpoint");
    // 404: no checkpoint yet, or a node without state sync; not a fault.
    if (!json) continue;
    auto offer = read_offer(peer, *json);
    if (!offer) {
      drop(peer, offer.error());
      continue;
    }
    offers.push_back(std::move(*offer));
  }
  // The sort is stable, so peers with equal heights are tried in list order.
  std::stable_sort(offers.begin(), offers.end(), [](const Offer& a, const Offer& b) { return a.height > b.height; });

  const fs::path folder = data_folder / kCheckpointFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    print_error_line("cannot create " + folder.string() + ": " + ec.message());
    return std::nullopt;
  }
  const fs::path partial = folder / "synced.tmp";
  for (const Offer& offer : offers) {
    print_line("Syncing the state at block " + std::to_string(offer.height) + " from " + offer.peer + " (" +
               megabytes(static_cast<double>(offer.size)) + " MB).");
    const auto start = SteadyClock::now();
    auto downloaded = download(client, offer, genesis, partial);
    if (!downloaded) {
      drop(offer.peer, downloaded.error());
      continue;
    }
    // The chunks passed their hashes, and now the assembled file is loaded and checked against the
    // genesis hash.
    auto loaded = load_checkpoint(partial, genesis.hash);
    if (!loaded) {
      drop(offer.peer, "its checkpoint " + loaded.error());
      continue;
    }
    const fs::path file = folder / checkpoint_name(offer.height);
    const fs::path base = data_folder / kSyncedBaseFile;
    // The file is renamed into the checkpoint folder and the synced base is replaced with a hard
    // link, so both names share one file without a copy.
    fs::rename(partial, file, ec);
    if (!ec) {
      fs::remove(base, ec);
      fs::create_hard_link(file, base, ec);
    }
    // A failure to keep the file ends the whole sync, not just this offer.
    if (ec) {
      print_error_line("cannot keep the synced state in " + file.string() + ": " + ec.message());
      return std::nullopt;
    }
    (void)sync_folder(folder.string());
    (void)sync_folder(data_folder.string());
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    char took[32];
    std::snprintf(took, sizeof took, "%.1f", seconds);
    print_line("Synced the state at block " + std::to_string(offer.height) + " from " + offer.peer + " in " + took +
               " s; catching up from there.");
    return SyncedState{file, std::move(*loaded)};
  }
  // No offer succeeded, so the partial file is removed and start-up continues without a synced
  // state.
  fs::remove(partial, ec);
  return std::nullopt;
}

}  // namespace l1::node
