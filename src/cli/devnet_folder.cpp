/*
 * Writes a devnet data folder: a genesis file funding deterministic senders, a fresh random
 * validator seed, the first sender's seed, and blocks.bin holding every block and its commit as
 * length-prefixed records. Blocks are built, committed and imported one by one on a single
 * ChainTip, so each record has imported before it is written. Transfers derives transfer k
 * entirely from k, which lets the loop measure transfers before signing them and then sign a
 * block's worth in parallel. RecordFile buffers the records and is finished before the folder
 * itself is synced.
 */
#include "cli/devnet_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <tbb/parallel_for.h>

#include "cli/console.h"
#include "codec/encoding.h"
#include "codec/hash.h"
#include "crypto/account_keys.h"
#include "crypto/scheme.h"
#include "crypto/signature.h"
#include "ledger/blocks/block_apply.h"
#include "ledger/blocks/block_builder.h"
#include "ledger/genesis/genesis.h"
#include "ledger/records/limits.h"
#include "ledger/records/tx_signing.h"
#include "ledger/state/chain_tip.h"
#include "node/block_log.h"
#include "node/file_io.h"
#include "node/node_key.h"
#include "util/file_io.h"
#include "util/hex.h"
#include "util/secret.h"
#include "validators/vote.h"

namespace l1::cli {
namespace {

namespace fs = std::filesystem;

// A million coins each: fees and amounts of millions of transfers.
constexpr ledger::Amount kSenderBalance = 1'000'000'000'000;
constexpr ledger::Amount kMaxFee = 1'000'000;
// Block timestamps are this far apart, and the last block lands at about the time of the run.
constexpr std::uint64_t kBlockIntervalMs = 1000;
// Peers fetch the genesis file and refuse one above this.
constexpr std::size_t kGenesisLimit = std::size_t{16} << 20;
// Buffered record bytes are written out once they reach 16 MiB.
constexpr std::size_t kWriteBuffer = std::size_t{16} << 20;
// At most one progress line every five seconds.
constexpr double kProgressSeconds = 5;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Example: 1 becomes 01 00 00 00 00 00 00 00.
std::array<std::uint8_t, 8> little_endian(std::uint64_t v) {
  std::array<std::uint8_t, 8> le{};
  for (int b = 0; b < 8; ++b) le[b] = static_cast<std::uint8_t>(v >> (8 * b));
  return le;
}

// The hash of the index as 8 little-endian bytes under kDevnetSeed, the same seed devnet_command
// derives for its accounts. Sender 0's seed is also written as the founder seed.
crypto::Seed sender_seed(std::uint64_t i) {
  const auto le = little_endian(i);
  return codec::hash(codec::Tag::kDevnetSeed, ByteSpan(le.data(), le.size()));
}

// The in-memory devnet's accounts, so the two share their senders.
crypto::AccountKeys sender_keys(std::uint64_t i) { return crypto::account_keys(sender_seed(i), false); }

// Nobody holds a key for it; the longer message keeps it apart from the
// sender seeds made with the same tag.
crypto::Address fresh_address(std::uint64_t k) {
  static constexpr char kLabel[] = "new account ";
  // `sizeof - 1` drops the terminating null, so the message is 12 label bytes plus 8 index bytes,
  // 20 in all.
  Bytes message(kLabel, kLabel + sizeof kLabel - 1);
  const auto le = little_endian(k);
  message.insert(message.end(), le.begin(), le.end());
  return codec::hash(codec::Tag::kDevnetSeed, message);
}

std::string duration_text(double seconds) {
  // Rounds up and treats negative values as 0. Examples: 59.2 gives "1 min 0 s", and 3725 gives "1
  // h 2 min".
  const auto whole = static_cast<std::uint64_t>(std::ceil(std::max(seconds, 0.0)));
  if (whole < 60) return std::to_string(whole) + " s";
  if (whole < 3600) return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
  return std::to_string(whole / 3600) + " h " + std::to_string(whole % 3600 / 60) + " min";
}

std::string one_decimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

int fail(const std::string& message) {
  print_error_line("error: " + message);
  return 1;
}

// Transfer k of the chain: sender k mod S sends its (k div S)-th transfer,
// so every sender's nonces follow in the order the transfers are made.
class Transfers {
 public:
  Transfers(const std::vector<crypto::AccountKeys>& senders, std::uint32_t chain_id, std::uint64_t new_accounts)
      : senders_(senders), chain_id_(chain_id), new_accounts_(new_accounts) {}

  // It is only reached when per_block is above zero, which needs at least one sender.
  std::uint64_t sender_of(std::uint64_t k) const { return k % senders_.size(); }

  ledger::TxBody body(std::uint64_t k) const {
    const std::uint64_t s = sender_of(k);
    ledger::TxBody body;
    body.chain_id = chain_id_;
    body.from = senders_[s].address;
    // Example with 3 senders: transfer 7 is sent by sender 1 with nonce 2, after transfers 1 and
    // 4.
    body.nonce = k / senders_.size();
    body.max_fee = kMaxFee;
    // The first new_accounts transfers go to fresh addresses and the rest go to another sender.
    // The amount runs from 1 to 1000. With one sender, a transfer goes back to its own sender.
    const crypto::Address to =
        k < new_accounts_ ? fresh_address(k) : senders_[(s + k % 97 + 1) % senders_.size()].address;
    body.action = ledger::Transfer{to, k % 1000 + 1};
    return body;
  }

  ledger::RevealPolicy reveal(std::uint64_t k) const {
    // k < S holds exactly when k / S is 0, so each sender reveals its policy only on its nonce-0
    // transfer.
    return k < senders_.size() ? ledger::RevealPolicy::kYes : ledger::RevealPolicy::kNo;
  }

  ledger::Transaction sign(std::uint64_t k) const {
    return ledger::sign_transaction(body(k), senders_[sender_of(k)], reveal(k));
  }

  // The encoded size before signing: signatures have a fixed length.
  std::size_t size_before_signing(std::uint64_t k) const {
    // The filler signature has the scheme's fixed length and the policy is added under the same
    // rule as in sign, so the size equals that of the signed transfer.
    ledger::Transaction tx;
    tx.body = body(k);
    if (reveal(k) == ledger::RevealPolicy::kYes) tx.witness.policy = senders_[sender_of(k)].policy;
    tx.witness.sigs.push_back(crypto::IndexedSig{
        0, crypto::Signature{crypto::SchemeId::kMlDsa65, Bytes(crypto::signature_length(crypto::SchemeId::kMlDsa65))}});
    return tx.size();
  }

  // Returns a reference into the sender vector, so a candidate's policy pointer is valid only
  // while that vector lives.
  const crypto::AuthPolicy& policy_of(std::uint64_t k) const { return senders_[sender_of(k)].policy; }

 private:
  // Held by reference: a Transfers must not outlive the vector it was built from.
  const std::vector<crypto::AccountKeys>& senders_;
  std::uint32_t chain_id_;
  std::uint64_t new_accounts_;
};

// blocks.bin written front to back through a large buffer.
class RecordFile {
 public:
  static Result<RecordFile, std::string> create(const fs::path& file) {
    // O_EXCL makes creation fail if the file already exists. Mode 0666 is further limited by the
    // umask.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return Err{"cannot create " + file.string() + ": " + system_error_text(errno)};
    return RecordFile(fd);
  }
  // The moved-from object keeps fd -1, so its destructor closes nothing and only one object owns
  // the descriptor.
  RecordFile(RecordFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  RecordFile& operator=(RecordFile&&) = delete;
  ~RecordFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  Result<void, std::string> append(ByteSpan payload) {
    // Each record is a 4-byte little-endian length followed by the payload. The buffer is flushed
    // once it reaches the threshold, so it can grow past 16 MiB by one record.
    const auto n = static_cast<std::uint32_t>(payload.size());
    for (int b = 0; b < 4; ++b) buffer_.push_back(static_cast<std::uint8_t>(n >> (8 * b)));
    buffer_.insert(buffer_.end(), payload.begin(), payload.end());
    if (buffer_.size() >= kWriteBuffer) return flush();
    return {};
  }

  // Writes what is buffered and flushes it to disk.
  Result<void, std::string> finish() {
    if (auto r = flush(); !r) return r;
    // Only after every buffered byte is written is the data synced to disk.
    return node::sync_data(fd_);
  }

 private:
  explicit RecordFile(int fd) : fd_(fd) {}

  Result<void, std::string> flush() {
    auto written = node::write_all(fd_, buffer_, std::nullopt);
    // The buffer is cleared even when the write fails, and that error is returned.
    buffer_.clear();
    return written;
  }

  int fd_ = -1;
  Bytes buffer_;
};

}  // namespace

int write_devnet_folder(const DevnetFolderPlan& plan) {
  const fs::path& folder = plan.folder;
  std::error_code ec;
  // symlink_status makes an existing symlink count as present, even one pointing nowhere.
  if (fs::exists(fs::symlink_status(folder, ec))) {
    return fail(folder.string() + " already exists; choose a new folder or remove it first");
  }

  print_line("Generating " + std::to_string(plan.senders) + " ML-DSA-65 accounts...");
  std::vector<crypto::AccountKeys> senders(plan.senders);
  tbb::parallel_for(std::uint64_t{0}, plan.senders, [&](std::uint64_t i) { senders[i] = sender_keys(i); });

  // The authority is new for every folder: its seed is written for the node
  // and nowhere else.
  crypto::Seed seed{};
  WipeOnExit wipe_seed(seed);
  if (auto e = read_urandom(seed)) return fail("cannot read random bytes: " + *e);
  std::array<std::uint8_t, 4> chain_bytes{};
  if (auto e = read_urandom(chain_bytes)) return fail("cannot read random bytes: " + *e);
  const crypto::AccountKeys authority = crypto::account_keys(seed, false);

  ledger::Genesis genesis;
  genesis.name = "Devnet";
  genesis.ticker = "DEV";
  // The four random bytes are read little-endian and bit 28 is set. Example: bytes 01 02 03 04
  // give 0x04030201 | 0x10000000 = 0x14030201.
  genesis.chain_id = (static_cast<std::uint32_t>(chain_bytes[0]) | static_cast<std::uint32_t>(chain_bytes[1]) << 8 |
                      static_cast<std::uint32_t>(chain_bytes[2]) << 16 |
                      static_cast<std::uint32_t>(chain_bytes[3]) << 24) |
                     0x10000000u;
  ledger::ValidatorRecord validator;
  validator.key = authority.policy;
  // The single validator stakes the minimum the genesis rules allow.
  validator.stake = genesis.rules.min_stake;
  validator.owner = authority.address;
  genesis.validators = ledger::encode_genesis_validators({validator});
  genesis.allocations.reserve(senders.size());
  for (const crypto::AccountKeys& sender : senders) genesis.allocations.emplace_back(to_hex(sender.address), kSenderBalance);
  const std::string genesis_text = ledger::genesis_json(genesis);
  // The size is checked before anything is created, so refusing it leaves no folder behind.
  if (genesis_text.size() > kGenesisLimit) {
    return fail("the genesis file would be over 16 MiB, which peers refuse; use fewer --accounts");
  }
  auto built = ledger::build_genesis(genesis);
  if (!built) return fail(built.error());

  // Created only after genesis has built, so a bad genesis leaves no folder.
  fs::create_directories(folder, ec);
  if (ec) return fail("cannot create " + folder.string() + ": " + ec.message());
  const fs::path genesis_file = folder / "genesis.json";
  if (auto r = node::write_file_durably(genesis_file, genesis_text, 0666, node::Existing::kKeep); !r) {
    return fail("cannot write " + genesis_file.string() + ": " + r.error());
  }
  if (auto r = node::create_seed_file(folder / "validator-secret.hex", seed); !r) return fail(r.error());
  // With zero senders there is no funded account, so no founder seed file is written.
  if (!senders.empty()) {
    // The first sender, funded, for l1-load to drive the chain further.
    crypto::Seed founder = sender_seed(0);
    WipeOnExit wipe_founder(founder);
    if (auto r = node::create_seed_file(folder / "founder-seed.txt", founder); !r) return fail(r.error());
  }
  const fs::path blocks_file = folder / "blocks.bin";
  auto records = RecordFile::create(blocks_file);
  if (!records) return fail(records.error());

  ledger::ChainTip tip(std::move(built->tree), built->params, genesis.chain_id, built->header);
  const Transfers transfers(senders, genesis.chain_id, plan.new_accounts);
  // At most one transfer per sender fits in a block: any run of S or fewer consecutive transfers
  // has distinct senders, because sender = k mod S.
  const std::size_t per_block =
      std::min<std::uint64_t>({plan.txs, plan.senders, tip.params().max_block_txs});
  const std::uint64_t now_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  // The clamp keeps the first timestamp at 0 or more. Example: now at 10,000,000 ms with 5 blocks
  // gives 9,995,000, and block 5 lands at 10,000,000.
  const std::uint64_t first_ms = now_ms - std::min(now_ms, plan.blocks * kBlockIntervalMs);

  // Signed transfers not yet in a block, in transfer order, the first of
  // them being transfer `next_in_block`.
  std::deque<ledger::Transaction> waiting;
  std::uint64_t next_in_block = 0;
  validators::Commit last_commit;
  std::uint64_t chain_bytes_written = 0;
  const auto start = Clock::now();
  auto last_line = start;

  for (std::uint64_t b = 1; b <= plan.blocks; ++b) {
    // Sign only what should fit: the block's transaction bytes run out long
    // before its transaction count, and signing is the cost.
    std::size_t bytes = 0;
    // Transfers left over from the last block count against the byte budget first.
    for (const ledger::Transaction& tx : waiting) bytes += tx.size();
    std::uint64_t to_sign = 0;
    while (waiting.size() + to_sign < per_block) {
      // Transfer numbers after the waiting ones are measured unsigned until the count or byte
      // limit is hit.
      const std::size_t size = transfers.size_before_signing(next_in_block + waiting.size() + to_sign);
      if (bytes + size > ledger::kMaxBlockTxBytes) break;
      bytes += size;
      ++to_sign;
    }
    const std::uint64_t first_new = next_in_block + waiting.size();
    std::vector<ledger::Transaction> signed_now(to_sign);
    // Each task signs one transfer into its own slot, keeping transfer order.
    tbb::parallel_for(std::uint64_t{0}, to_sign, [&](std::uint64_t i) { signed_now[i] = transfers.sign(first_new + i); });
    for (ledger::Transaction& tx : signed_now) waiting.push_back(std::move(tx));

    std::vector<ledger::Candidate> candidates;
    bytes = 0;
    // Candidates are taken from the front and stop at the first that does not fit, so per-sender
    // nonce order is kept. Transfer i of the queue is transfer next_in_block + i.
    for (std::size_t i = 0; i < waiting.size() && candidates.size() < per_block; ++i) {
      if (bytes + waiting[i].size() > ledger::kMaxBlockTxBytes) break;
      bytes += waiting[i].size();
      candidates.push_back(ledger::Candidate{&waiting[i], &transfers.policy_of(next_in_block + i)});
    }

    ledger::BuiltBlock block = ledger::build_block(tip, candidates, {}, last_commit,
                                                   first_ms + b * kBlockIntervalMs, authority.address);
    // Refused indexes are positions in the candidate list, so next_in_block is added to report the
    // transfer's number. Any refusal stops the run with status 1.
    if (!block.refused.empty()) {
      return fail("block " + std::to_string(b) + " left out transfer " +
                  std::to_string(next_in_block + block.refused.front().index) + ": " +
                  block.refused.front().error.text());
    }
    const Hash32 hash = block.block.hash();
    validators::Vote precommit = validators::sign_vote(genesis.chain_id, validators::VoteStep::kPrecommit, b, 0, hash,
                                                       0, authority.keypairs, authority.policy);
    validators::Commit commit;
    commit.signatures.push_back(validators::CommitSig{0, std::move(precommit.signatures)});
    if (auto r = ledger::import_block(tip, block.block, commit); !r) {
      return fail("the devnet's own block " + std::to_string(b) + " does not import: " + r.error().text());
    }

    Bytes record;
    record.reserve(bytes + 65536);
    codec::encode_into(record, block.block, "encode block");
    codec::encode_into(record, commit, "encode commit");
    // Records over node::kMaxBlockRecord are refused before being appended, which also keeps the
    // length in the 4-byte prefix.
    if (record.size() > node::kMaxBlockRecord) return fail("block " + std::to_string(b) + " is over the record limit");
    if (auto r = records->append(record); !r) return fail("cannot write " + blocks_file.string() + ": " + r.error());
    // Counts the 4-byte length prefix as well.
    chain_bytes_written += 4 + record.size();

    // Transfers included in this block leave the front of the queue, and the rest carry over to
    // the next block.
    waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(candidates.size()));
    next_in_block += candidates.size();
    last_commit = std::move(commit);

    const double elapsed = seconds_since(start);
    // No progress line after the last block. The time left is the average per block times the
    // blocks remaining, for example 20 s for 4 of 10 blocks gives 30 s.
    if (b < plan.blocks && std::chrono::duration<double>(Clock::now() - last_line).count() >= kProgressSeconds) {
      last_line = Clock::now();
      const double rate = static_cast<double>(next_in_block) / elapsed;
      const double left = elapsed / static_cast<double>(b) * static_cast<double>(plan.blocks - b);
      print_line("Block " + std::to_string(b) + " of " + std::to_string(plan.blocks) + ": " +
                 std::to_string(next_in_block) + " transfers, " + one_decimal(rate) + " tx/s, " +
                 std::to_string(chain_bytes_written >> 20) + " MiB, about " + duration_text(left) + " left.");
    }
  }
  // The records are flushed and synced first, then the folder, so the new files' entries are also
  // on disk.
  if (auto r = records->finish(); !r) return fail("cannot write " + blocks_file.string() + ": " + r.error());
  if (auto r = sync_folder(folder.string()); !r) return fail("cannot flush " + folder.string() + ": " + r.error());

  // Only the first new_accounts transfers go to fresh addresses, so a chain with fewer transfers
  // made fewer accounts.
  const std::uint64_t fresh = std::min(plan.new_accounts, next_in_block);
  print_line("Wrote " + std::to_string(plan.blocks) + " blocks with " + std::to_string(next_in_block) +
             " transfers (" + std::to_string(chain_bytes_written >> 20) + " MiB) in " +
             duration_text(seconds_since(start)) + ": " + std::to_string(plan.senders) + " funded senders, " +
             std::to_string(fresh) + " new accounts.");
  print_line("state root   " + to_hex(tip.state().root()));
  print_line("Start it with: l1-node run --data " + folder.string());
  return 0;
}

}  // namespace l1::cli
