// A deterministic simulation of a validator network in one process: N
// consensus machines, each behind a small stand-in driver (vote log, block
// log, relay, catch-up by decided blocks), over a simulated network and clock
// driven by one seeded generator. Before the network heals it delays,
// reorders, duplicates and loses messages, splits the nodes into partitions
// (sometimes cutting off the first node to decide), and crashes nodes, which
// come back through restore from their own logged messages. Byzantine
// validators run an honest machine but sign a second, conflicting version of
// some of their votes and proposals and show each version to a different part
// of the network; in some runs the network helps them by keeping two halves
// of the honest nodes apart. Optionally they also send votes for future
// rounds, proposals out of turn and badly signed messages, and let their
// conflicting proposals claim valid rounds; and the network
// withholds proposals from part of the nodes, which drives heights into
// later rounds where locks and valid rounds matter.
//
// Checked while it runs: agreement (one block per height across all nodes),
// validity (only blocks the judge accepts, linked to their parents), every
// decision rests on precommits of more than two thirds of the power (counted
// here, not by the code under test), no honest validator ever signs two ways
// (also across restarts), prevotes a block the judge refuses, or prevotes
// against its lock without a later two-thirds prevote for the new block,
// honest nodes accept no badly signed or out-of-turn message, every piece of
// evidence is real and names a Byzantine validator, each block is judged at
// most once per node and height. Checked at the end: every honest node
// reached the target height, heights begun after the heal decided within a
// bounded number of rounds, and equivocators were caught.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "consensus/machine.h"
#include "consensus/message.h"
#include "crypto/keypair.h"
#include "ledger/records/block.h"
#include "stand_in.h"
#include "util/hex.h"
#include "validators/rotation.h"

namespace l1::consensus::sim {

using Time = std::uint64_t;  // simulated milliseconds

struct Config {
  const char* name = "";
  std::vector<validators::Power> powers;
  std::vector<std::size_t> byzantine;  // less than a third of the power together
  std::uint64_t heights = 6;           // every honest node must reach at least this chain height
  bool faults = true;                  // loss, long delays, partitions and crashes before the heal
  bool real_signatures = false;        // ML-DSA-65 instead of the stand-in
  // Share of byzantine messages that get a conflicting twin.
  double equivocation_rate = 0.5;
  // Share of the blocks byzantine proposers build that the judge refuses.
  double invalid_block_rate = 0.5;
  // Heights begun after the heal must decide by this round.
  std::optional<std::uint32_t> round_bound;  // default: the number of validators + 2
  // The network heals at a random time below this.
  std::uint64_t rough_ms = 40000;
  // Before the heal, the share of proposals that reach only a random part
  // of the nodes (relays and gossip included).
  double withheld_proposal_rate = 0;
  double withheld_reach = 0.5;  // the share of nodes such a proposal reaches
  // Share of byzantine messages followed by a future-round vote, an
  // out-of-turn proposal or a badly signed message.
  double noise_rate = 0;
  // Conflicting proposals may claim a valid round, true or made up.
  bool lying_twins = false;
};

struct Outcome {
  std::string failure;  // empty when every property held
  std::uint64_t min_height = 0;
  std::uint32_t max_round_after_heal = 0;
  std::uint32_t max_round = 0;
  Time heal_at = 0;
  Time end = 0;
  std::size_t deliveries = 0;
  std::size_t equivocations = 0;  // conflicting twins the byzantine nodes sent
  std::size_t noise = 0;          // future-round votes, out-of-turn proposals, bad signatures
  std::size_t evidence = 0;       // evidence raised by honest machines
  std::size_t restores = 0;

  bool ok() const { return failure.empty(); }
};

// The driver's timeouts: 3 s to propose and 1 s per voting step in round 0,
// half a second longer per round up to round 20.
inline Time timeout_ms(Step step, std::uint32_t round) {
  return (step == Step::kPropose ? 3000 : 1000) + 500 * std::min<Time>(round, 20);
}

class Simulation {
 public:
  static constexpr ChainId kChain = 7;
  static constexpr Time kGossipEvery = 1000;
  static constexpr Time kBlockPacing = 600;
  static constexpr Time kSettleAfterHeal = 5000;
  static constexpr Time kGiveUpAfterHeal = 600000;
  // A validator that signed this many conflicting votes after the heal must
  // have been caught.
  static constexpr std::size_t kCatchableTwins = 3;
  static constexpr std::uint64_t kHeightsAfterHeal = 3;

  // Callbacks point back into the simulation, so it stays where it is built.
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  Simulation(const Config& config, std::uint64_t seed) : config_(config), seed_(seed), rng_(seed) {
    genesis_.fill(0x47);
    const std::size_t n = config.powers.size();
    validators::ValidatorSet set;
    for (std::size_t i = 0; i < n; ++i) {
      std::optional<Signer> signer;
      if (config.real_signatures) {
        crypto::Seed key_seed;
        key_seed.fill(static_cast<std::uint8_t>(i + 1));
        std::vector<crypto::Keypair> keys;
        keys.push_back(crypto::Keypair::from_seed(crypto::SchemeId::kMlDsa65, key_seed));
        crypto::AuthPolicy policy = crypto::AuthPolicy::single(keys[0].public_key());
        signer = Signer::from_keypairs(std::move(keys), policy);
      } else {
        signer = testing::stand_in_signer(i);
      }
      set.validators.push_back({signer->policy(), config.powers[i], 0});
      Node node;
      node.index = i;
      node.byzantine = std::find(config.byzantine.begin(), config.byzantine.end(), i) != config.byzantine.end();
      node.signer = std::move(signer);
      nodes_.push_back(std::move(node));
    }
    sets_.push_back(set);  // height 1
    checker_ = config.real_signatures ? &real_signatures() : &testing::stand_in_checker();
    for (std::size_t i = 0; i < n; ++i) {
      nodes_[i].callbacks.build = [this, i](std::uint64_t h, std::uint32_t r) { return build_block(i, h, r); };
      nodes_[i].callbacks.judge = [this, i](const ledger::Block& b) { return judge_block(i, b); };
    }
    round_bound_ = config.round_bound.value_or(static_cast<std::uint32_t>(n + 2));
  }

  Outcome run() {
    const std::size_t n = nodes_.size();
    outcome_.heal_at = config_.faults ? 2000 + below(config_.rough_ms - 2000) : 0;
    if (config_.faults) {
      // How rough this run's network is before the heal, from calm to a
      // storm; each directed link loses its own share of messages.
      storm_ = unit();
      link_loss_.assign(n * n, 0.0);
      for (double& loss : link_loss_) {
        const double pick = unit();
        loss = storm_ * (pick < 0.4 ? 0.1 : pick < 0.7 ? 0.5 : 0.9);
      }
      for (std::uint64_t k = below(7); k > 0; --k) push_at(below(outcome_.heal_at), Partition{});
      // In half of the runs the network sides with the byzantine nodes: the
      // honest ones are split in two, messages between the halves crawl,
      // and each half sees only one version of every conflicting message.
      split_brain_ = !config_.byzantine.empty() && unit() < 0.5;
      if (split_brain_) push_at(0, Resplit{});
      for (std::uint64_t k = below(4); k > 0; --k) {
        const std::size_t victim = below(n);
        if (!nodes_[victim].byzantine) push_at(below(outcome_.heal_at), Crash{victim});
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      push_at(below(50), StartHeight{i, 0, 1});
      push_at(below(kGossipEvery), Gossip{i, 0});
    }

    const Time give_up = outcome_.heal_at + kGiveUpAfterHeal;
    while (!queue_.empty() && failure().empty()) {
      const Slot slot = queue_.top();
      queue_.pop();
      now_ = slot.at;
      if (now_ > give_up) break;
      Event e = std::move(pool_[slot.index]);
      free_.push_back(slot.index);
      std::visit([this](auto& ev) { on(ev); }, e);
      if (all_reached_target()) break;
    }
    finish();
    outcome_.end = now_;
    return outcome_;
  }

 private:
  // ----- events --------------------------------------------------------------

  struct ConsensusPayload {
    std::shared_ptr<const Message> message;
    bool must_refuse = false;  // badly signed or out of turn
  };
  struct StatusPayload {
    std::uint64_t tip = 0;
  };
  struct BlockPayload {
    std::shared_ptr<const ledger::DecidedBlock> decided;
  };
  using Payload = std::variant<ConsensusPayload, StatusPayload, BlockPayload>;

  struct Deliver {
    std::size_t from = 0, to = 0;
    Payload payload;
  };
  struct TimerFired {
    std::size_t node = 0;
    std::uint64_t incarnation = 0;
    ScheduleTimeout timeout;
  };
  struct Gossip {
    std::size_t node = 0;
    std::uint64_t incarnation = 0;
  };
  struct StartHeight {
    std::size_t node = 0;
    std::uint64_t incarnation = 0;
    std::uint64_t height = 0;
  };
  struct Crash {
    std::size_t node = 0;
  };
  struct Restart {
    std::size_t node = 0;
  };
  struct Partition {};
  struct HealPartition {};
  struct Resplit {};

  using Event = std::variant<Deliver, TimerFired, Gossip, StartHeight, Crash, Restart, Partition, HealPartition, Resplit>;
  // Events wait in a pool; the queue orders small slots by time, then by
  // the order they were made, so equal times replay identically.
  struct Slot {
    Time at = 0;
    std::uint64_t seq = 0;
    std::uint32_t index = 0;
  };
  struct Later {
    bool operator()(const Slot& a, const Slot& b) const { return std::tie(a.at, a.seq) > std::tie(b.at, b.seq); }
  };

  struct Node {
    std::size_t index = 0;
    bool byzantine = false;
    std::optional<Signer> signer;
    Callbacks callbacks;
    bool up = true;
    std::uint64_t incarnation = 0;
    std::unique_ptr<Machine> machine;
    bool started = false;                      // the machine runs the next height
    std::vector<ledger::DecidedBlock> chain;   // the block log: survives crashes
    std::vector<std::shared_ptr<const Message>> wal;  // the vote log: survives crashes
    std::map<Hash32, int> judged;              // judge calls at the current height
    int group = 0;                             // partition side
    std::size_t vote_twins = 0;                // conflicting votes it sent once settled (byzantine)
  };

  void push_at(Time at, Event e) {
    std::uint32_t index = 0;
    if (free_.empty()) {
      index = static_cast<std::uint32_t>(pool_.size());
      pool_.push_back(std::move(e));
    } else {
      index = free_.back();
      free_.pop_back();
      pool_[index] = std::move(e);
    }
    queue_.push({at, next_seq_++, index});
  }

  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : rng_() % n; }
  double unit() { return static_cast<double>(rng_() >> 11) * 0x1.0p-53; }
  bool healed() const { return now_ >= outcome_.heal_at; }

  const validators::ValidatorSet& set_at(std::uint64_t height) {
    // Priorities advance one rotation step per decided height, as block
    // application does on chain.
    while (sets_.size() < height) {
      validators::ValidatorSet next = sets_.back();
      std::vector<validators::RotationEntry> entries;
      for (const auto& v : next.validators) entries.push_back({v.priority, v.power});
      validators::rotation_step(entries);
      for (std::size_t i = 0; i < entries.size(); ++i) next.validators[i].priority = entries[i].priority;
      sets_.push_back(std::move(next));
    }
    return sets_[height - 1];
  }

  std::string failure() const { return outcome_.failure; }
  void fail(const std::string& why) {
    if (outcome_.failure.empty()) outcome_.failure = why + " (at " + std::to_string(now_) + " ms)";
  }

  // ----- the network ---------------------------------------------------------

  void transmit(std::size_t from, std::size_t to, const Payload& payload) {
    if (nodes_[from].group != nodes_[to].group) return;
    const bool rough = !healed() && config_.faults;
    if (rough && withheld_from(to, payload)) return;
    if (rough && !split_brain_ && unit() < link_loss_[from * nodes_.size() + to]) return;
    const int copies = unit() < 0.05 ? 2 : 1;
    for (int c = 0; c < copies; ++c) {
      Time delay = 1 + below(100);
      if (rough && split_brain_) {
        const bool across = !nodes_[from].byzantine && !nodes_[to].byzantine && half_[from] != half_[to];
        delay = across ? 1000 + below(5000) : 1 + below(100);
      } else if (rough) {
        delay = unit() < 0.1 + 0.5 * storm_ ? 300 + below(5700) : 1 + below(300);
      }
      push_at(now_ + delay, Deliver{from, to, payload});
    }
  }

  void broadcast(std::size_t from, const Payload& payload) {
    for (std::size_t to = 0; to < nodes_.size(); ++to) {
      if (to != from) transmit(from, to, payload);
    }
  }

  // ----- the driver of one node -----------------------------------------------

  void on(Deliver& d) {
    ++outcome_.deliveries;
    Node& node = nodes_[d.to];
    if (!node.up) return;
    if (auto* c = std::get_if<ConsensusPayload>(&d.payload)) return on_message(d.to, d.from, *c);
    if (auto* s = std::get_if<StatusPayload>(&d.payload)) {
      if (node.chain.size() > s->tip) {
        transmit(d.to, d.from,
                 BlockPayload{std::make_shared<const ledger::DecidedBlock>(node.chain[s->tip])});
      }
      return;
    }
    on_decided_block(d.to, d.from, *std::get<BlockPayload>(d.payload).decided);
  }

  void on_message(std::size_t i, std::size_t from, const ConsensusPayload& payload) {
    const std::shared_ptr<const Message>& m = payload.message;
    Node& node = nodes_[i];
    const std::uint64_t next = node.chain.size() + 1;
    const std::uint64_t h = message_height(*m);
    if (h > next) {
      transmit(i, from, StatusPayload{node.chain.size()});  // behind: ask for blocks
      return;
    }
    if (h + 1 == next) {
      // The height this node just committed: its stopped machine still files
      // late votes, which is how a conflicting one that arrives after the
      // decision still becomes evidence.
      if (node.machine && node.machine->height() == h && node.machine->handle(*m)) {
        if (payload.must_refuse) return fail_accepted(i);
        broadcast(i, ConsensusPayload{m});
        process(i);
      }
      return;
    }
    if (h != next) return;
    if (!node.started) {
      if (!verify_message(kChain, set_at(h), h, *m, *checker_)) return;
      start_height(i);
    }
    const std::uint64_t window_end = std::uint64_t{node.machine->round()} + 100;
    if (!node.machine->handle(*m)) return;
    if (payload.must_refuse || message_round(*m) > window_end) return fail_accepted(i);
    broadcast(i, ConsensusPayload{m});  // relay what was new
    node.machine->check(node.callbacks);
    process(i);
  }

  void on_decided_block(std::size_t i, std::size_t from, const ledger::DecidedBlock& d) {
    Node& node = nodes_[i];
    const std::uint64_t h = d.block.header.height;
    if (h != node.chain.size() + 1) return;
    const Hash32 hash = d.block.hash();
    if (!checker_->verify_commit(set_at(h), kChain, h, hash, d.commit)) return fail("a stored commit does not verify");
    commit_block(i, d.block, d.commit);
    transmit(i, from, StatusPayload{node.chain.size()});  // and the next one, if any
  }

  void on(TimerFired& t) {
    Node& node = nodes_[t.node];
    if (!node.up || node.incarnation != t.incarnation || !node.started) return;
    node.machine->on_timeout(t.timeout.step, t.timeout.height, t.timeout.round, node.callbacks);
    process(t.node);
  }

  void on(Gossip& g) {
    Node& node = nodes_[g.node];
    if (!node.up || node.incarnation != g.incarnation) return;
    // Peers pull each other's status and logged messages; this is what
    // repairs losses once the network heals.
    broadcast(g.node, StatusPayload{node.chain.size()});
    for (const auto& m : node.wal) broadcast(g.node, ConsensusPayload{m});
    push_at(now_ + kGossipEvery - 100 + below(200), Gossip{g.node, node.incarnation});
  }

  void on(StartHeight& s) {
    Node& node = nodes_[s.node];
    if (!node.up || node.incarnation != s.incarnation || node.started || node.chain.size() + 1 != s.height) return;
    start_height(s.node);
  }

  void start_height(std::size_t i) {
    Node& node = nodes_[i];
    const std::uint64_t h = node.chain.size() + 1;
    if (!node.machine) node.machine = std::make_unique<Machine>(kChain, node.signer, *checker_);
    node.machine->new_height(h, set_at(h));
    node.started = true;
    node.judged.clear();
    if (!node.byzantine) first_start_.try_emplace(h, now_);
    node.machine->start_round(0, node.callbacks.build);
    node.machine->check(node.callbacks);
    process(i);
  }

  void process(std::size_t i) {
    Node& node = nodes_[i];
    for (Output& o : node.machine->take_outputs()) {
      if (auto* p = std::get_if<BroadcastProposal>(&o)) {
        outcome_.max_round = std::max(outcome_.max_round, p->proposal.round);
        send_own(i, Message{std::move(p->proposal)});
      } else if (auto* v = std::get_if<BroadcastVote>(&o)) {
        outcome_.max_round = std::max(outcome_.max_round, v->vote.round);
        send_own(i, Message{std::move(v->vote)});
      } else if (auto* t = std::get_if<ScheduleTimeout>(&o)) {
        push_at(now_ + timeout_ms(t->step, t->round), TimerFired{i, node.incarnation, *t});
      } else if (auto* d = std::get_if<Decided>(&o)) {
        const std::uint64_t h = d->block.header.height;
        if (!checker_->verify_commit(set_at(h), kChain, h, d->block.hash(), d->commit)) {
          return fail("node " + std::to_string(i) + " decided without precommits of more than two thirds");
        }
        commit_block(i, d->block, d->commit);
      } else {
        check_evidence(i, std::get<FoundEvidence>(o).evidence);
      }
    }
  }

  // Log, then send; a byzantine node sometimes signs a conflicting twin and
  // shows each version to a different part of the network.
  void send_own(std::size_t i, Message m) {
    Node& node = nodes_[i];
    if (!node.byzantine) check_honest(i, m);
    record_signed(i, m);
    record_prevote(i, m);
    if (const auto* p = std::get_if<Proposal>(&m)) maybe_withhold(*p);
    auto original = std::make_shared<const Message>(std::move(m));
    if (std::none_of(node.wal.begin(), node.wal.end(), [&](const auto& w) { return *w == *original; })) {
      node.wal.push_back(original);
    }
    if (node.byzantine && config_.noise_rate > 0 && unit() < config_.noise_rate) send_noise(i, *original);
    std::shared_ptr<const Message> twin;
    if (node.byzantine && unit() < config_.equivocation_rate) twin = make_twin(i, *original);
    if (!twin) return broadcast(i, ConsensusPayload{original});
    record_prevote(i, *twin);
    ++outcome_.equivocations;
    if (std::holds_alternative<validators::Vote>(*twin) && now_ >= outcome_.heal_at + kSettleAfterHeal) {
      ++node.vote_twins;
    }
    for (std::size_t to = 0; to < nodes_.size(); ++to) {
      if (to == i) continue;
      if (split_brain_ && !healed()) {
        transmit(i, to, ConsensusPayload{half_[to] == 0 ? original : twin});
        continue;
      }
      // Until the heal each node sees one version; afterwards some see both.
      const double pick = unit();
      const double both = healed() ? 0.2 : 0.0;
      if (pick < 0.5 + both / 2) transmit(i, to, ConsensusPayload{original});
      if (pick >= 0.5 - both / 2) transmit(i, to, ConsensusPayload{twin});
    }
  }

  std::shared_ptr<const Message> make_twin(std::size_t i, const Message& m) {
    Node& node = nodes_[i];
    if (const auto* v = std::get_if<validators::Vote>(&m)) {
      validators::Vote twin = *v;
      if (v->block) {
        twin.block.reset();
      } else {
        const RoundState* rs = node.machine->round_state(v->round);
        if (!rs || !rs->proposal) return nullptr;
        twin.block = rs->proposal->block;
      }
      twin.signatures = node.signer->sign(validators::vote_hash(kChain, twin));
      return std::make_shared<const Message>(std::move(twin));
    }
    // A fresh block: nodes locked on another may not take it.
    Proposal twin = std::get<Proposal>(m);
    twin.valid_round.reset();
    twin.block = build_block(i, twin.height, twin.round, 0xb12);
    if (config_.lying_twins && twin.round > 0 && unit() < 0.6) {
      // Claims a valid round: mostly the latest earlier one whose proposal
      // this node saw more than two thirds prevote, re-offering that block
      // (which nodes locked later on another must refuse), else a made-up
      // round for the fresh block.
      const KnownBlock* known = nullptr;
      const validators::ValidatorSet& set = node.machine->validator_set();
      for (std::uint32_t r = 0; r < twin.round; ++r) {
        const RoundState* rs = node.machine->round_state(r);
        if (!rs || !rs->proposal || !set.more_than_two_thirds(rs->prevotes.power_for(rs->proposal->block))) continue;
        twin.valid_round = r;
        known = node.machine->known_block(rs->proposal->block);
      }
      if (known && unit() < 0.7) {
        twin.block = known->block;
      } else {
        twin.valid_round = static_cast<std::uint32_t>(below(twin.round));
      }
    }
    twin.signatures = node.signer->sign(proposal_hash(kChain, twin));
    return std::make_shared<const Message>(std::move(twin));
  }

  ledger::Block build_block(std::size_t i, std::uint64_t h, std::uint32_t r, std::uint64_t extra_salt = 0) {
    const Node& node = nodes_[i];
    const Hash32 parent = node.chain.empty() ? genesis_ : node.chain.back().block.hash();
    const Time parent_time = node.chain.empty() ? 0 : node.chain.back().block.header.timestamp;
    validators::Commit last = node.chain.empty() ? validators::Commit{} : node.chain.back().commit;
    const std::uint64_t draw = testing::mix64(seed_ ^ testing::mix64(h * 1000003 + r * 1009 + i));
    const bool valid = !node.byzantine || static_cast<double>(draw >> 11) * 0x1.0p-53 >= config_.invalid_block_rate;
    return testing::stand_in_block(kChain, h, parent, std::max<Time>(now_, parent_time + 1),
                                   set_at(h)[i].policy.address(), std::move(last), valid, i * 100003 + r + extra_salt);
  }

  bool judge_block(std::size_t i, const ledger::Block& b) {
    Node& node = nodes_[i];
    if (++node.judged[b.hash()] > 1) fail("node " + std::to_string(i) + " judged a block twice at one height");
    return judge_accepts(i, b);
  }

  bool judge_accepts(std::size_t i, const ledger::Block& b) const {
    const Node& node = nodes_[i];
    const Hash32 parent = node.chain.empty() ? genesis_ : node.chain.back().block.hash();
    const Time parent_time = node.chain.empty() ? 0 : node.chain.back().block.header.timestamp;
    return testing::marked_valid(b) && b.header.chain_id == kChain && b.header.height == node.chain.size() + 1 &&
           b.header.parent == parent && b.header.timestamp > parent_time;
  }

  // The driver's commit: check, complete the certificate with the known
  // precommits and our own signature, store, and wait for the next height.
  void commit_block(std::size_t i, const ledger::Block& block, const validators::Commit& commit) {
    Node& node = nodes_[i];
    const std::uint64_t h = block.header.height;
    if (h != node.chain.size() + 1) return fail("a decided block does not extend the node's chain");
    const Hash32 hash = block.hash();

    auto [it, first] = decided_.emplace(h, hash);
    if (!first && it->second != hash) {
      return fail("agreement broken at height " + std::to_string(h) + ": " + to_hex(it->second) + " and " +
                  to_hex(hash));
    }
    const Hash32 parent = h == 1 ? genesis_ : decided_.at(h - 1);
    if (!testing::marked_valid(block) || block.header.parent != parent) {
      return fail("decided a block the judge refuses at height " + std::to_string(h));
    }
    if (first) decision_round_[h] = commit.round;

    validators::Commit full = commit;
    auto add = [&full](const validators::CommitSig& s) {
      for (const validators::CommitSig& have : full.signatures) {
        if (have.validator == s.validator) return;
      }
      full.signatures.push_back(s);
    };
    if (node.machine && node.machine->height() == h) {
      for (const validators::CommitSig& s : node.machine->known_precommits(commit.round, hash)) add(s);
    }
    if (node.machine) {
      if (auto own = node.machine->own_commit_signature(h, hash, set_at(h), commit)) {
        record_signed(i, Message{validators::Vote{validators::VoteStep::kPrecommit, h, commit.round, hash,
                                                  own->validator, own->signatures}});
        add(*own);
      }
    }
    std::sort(full.signatures.begin(), full.signatures.end(),
              [](const auto& a, const auto& b) { return a.validator < b.validator; });
    if (!checker_->verify_commit(set_at(h), kChain, h, hash, full)) return fail("a completed commit does not verify");

    node.chain.push_back({block, std::move(full)});
    node.wal.clear();
    node.started = false;
    if (node.machine) node.machine->stop();
    push_at(now_ + kBlockPacing, StartHeight{i, node.incarnation, h + 1});
    // An adversarial partition: the first node to decide is cut off before
    // it can tell the others, who must not decide anything else.
    if (first && config_.faults && !healed() && unit() < 0.3) {
      node.group = 1000 + static_cast<int>(i);
      push_at(std::min(now_ + 2000 + below(6000), outcome_.heal_at), HealPartition{});
    }
  }

  // ----- checks on honest validators and what they accept -----------------------

  void fail_accepted(std::size_t i) {
    fail("honest node " + std::to_string(i) + " accepted a badly signed, out-of-turn or too-far-future message");
  }

  // A prevote for a block needs a block the judge accepts, and a node that
  // precommitted another block in an earlier round (its lock) may prevote a
  // different one only after more than two thirds prevoted that one in a
  // round from its lock's on (counted over every prevote anyone signed).
  void check_honest(std::size_t i, const Message& m) {
    const auto* v = std::get_if<validators::Vote>(&m);
    if (!v || !v->block) return;
    // A vote sent again after a restart was checked when it was signed.
    if (signed_.contains({i, v->height, v->round, static_cast<int>(v->step)})) return;
    const std::string who = "honest validator " + std::to_string(i);
    if (v->step == validators::VoteStep::kPrecommit) {
      auto [it, first] = locks_.try_emplace({i, v->height}, v->round, *v->block);
      if (!first && v->round >= it->second.first) it->second = {v->round, *v->block};
      return;
    }
    const KnownBlock* known = nodes_[i].machine ? nodes_[i].machine->known_block(*v->block) : nullptr;
    if (!known || !judge_accepts(i, known->block)) {
      return fail(who + " prevoted a block the judge refuses at height " + std::to_string(v->height));
    }
    auto lock = locks_.find({i, v->height});
    if (lock == locks_.end() || lock->second.second == *v->block || lock->second.first >= v->round) return;
    for (std::uint32_t r = lock->second.first; r < v->round; ++r) {
      if (polka(v->height, r, *v->block)) return;
    }
    fail(who + " prevoted against its lock from round " + std::to_string(lock->second.first) + " in round " +
         std::to_string(v->round) + " at height " + std::to_string(v->height));
  }

  void record_prevote(std::size_t i, const Message& m) {
    const auto* v = std::get_if<validators::Vote>(&m);
    if (v && v->step == validators::VoteStep::kPrevote && v->block && v->validator == i) {
      prevoters_[{v->height, v->round, *v->block}].insert(i);
    }
  }

  bool polka(std::uint64_t h, std::uint32_t r, const Hash32& block) {
    auto it = prevoters_.find({h, r, block});
    if (it == prevoters_.end()) return false;
    const validators::ValidatorSet& set = set_at(h);
    validators::PowerSum power = 0, total = 0;
    for (std::size_t v : it->second) power += set[v].power;
    for (const validators::Validator& v : set.validators) total += v.power;
    return 3 * power > 2 * total;
  }

  // ----- withheld proposals and byzantine noise ----------------------------------

  void maybe_withhold(const Proposal& p) {
    const std::pair<std::uint64_t, std::uint32_t> slot{p.height, p.round};
    if (config_.withheld_proposal_rate <= 0 || healed() || !config_.faults || withheld_.contains(slot) ||
        unit() >= config_.withheld_proposal_rate) {
      return;
    }
    std::uint64_t reaches = 0;
    for (std::size_t k = 0; k < nodes_.size(); ++k) {
      reaches |= std::uint64_t{unit() < config_.withheld_reach} << k;
    }
    withheld_.emplace(slot, reaches);
  }

  bool withheld_from(std::size_t to, const Payload& payload) const {
    const auto* c = std::get_if<ConsensusPayload>(&payload);
    const auto* p = c ? std::get_if<Proposal>(c->message.get()) : nullptr;
    if (!p) return false;
    auto it = withheld_.find({p->height, p->round});
    return it != withheld_.end() && ((it->second >> to) & 1) == 0;
  }

  // One of: a correctly signed vote for a later round (up to past the
  // window that machines accept), a proposal for a round that is not this
  // node's, a message whose signature is broken, or a vote in another
  // validator's name.
  void send_noise(std::size_t i, const Message& m) {
    Node& node = nodes_[i];
    const std::uint64_t h = message_height(m);
    const std::uint32_t r = message_round(m);
    const validators::ValidatorSet& set = set_at(h);
    std::optional<Message> noise;
    bool must_refuse = true;
    switch (below(4)) {
      case 0: {
        validators::Vote v{below(2) ? validators::VoteStep::kPrevote : validators::VoteStep::kPrecommit, h,
                           r + 1 + static_cast<std::uint32_t>(below(120)), std::nullopt,
                           static_cast<ValidatorIndex>(i), {}};
        v.signatures = node.signer->sign(validators::vote_hash(kChain, v));
        noise = std::move(v);
        must_refuse = false;  // within the window it is a real vote
        break;
      }
      case 1: {
        const std::uint32_t at = r + static_cast<std::uint32_t>(below(3));
        if (set.proposer(at) == i) return;
        Proposal p{h, at, std::nullopt, build_block(i, h, at, 0x0a7), static_cast<ValidatorIndex>(i), {}};
        p.signatures = node.signer->sign(proposal_hash(kChain, p));
        noise = std::move(p);
        break;
      }
      case 2: {
        Message broken = m;
        auto& sigs = std::visit([](auto& x) -> std::vector<crypto::IndexedSig>& { return x.signatures; }, broken);
        if (sigs.empty() || sigs[0].signature.bytes.empty()) return;
        sigs[0].signature.bytes[below(sigs[0].signature.bytes.size())] ^= 0x20;
        noise = std::move(broken);
        break;
      }
      default: {
        const auto* v = std::get_if<validators::Vote>(&m);
        if (!v || set.size() < 2) return;
        validators::Vote forged = *v;
        forged.validator = static_cast<ValidatorIndex>((i + 1 + below(set.size() - 1)) % set.size());
        noise = std::move(forged);
        break;
      }
    }
    ++outcome_.noise;
    broadcast(i, ConsensusPayload{std::make_shared<const Message>(std::move(*noise)), must_refuse});
  }

  // Honest validators sign one proposal per round and one vote per round and
  // step, whatever crashes they go through.
  void record_signed(std::size_t i, const Message& m) {
    if (nodes_[i].byzantine) return;
    std::tuple<std::size_t, std::uint64_t, std::uint32_t, int> key;
    std::optional<Hash32> value;
    if (const auto* p = std::get_if<Proposal>(&m)) {
      key = {i, p->height, p->round, 0};
      value = proposal_hash(kChain, *p);
    } else {
      const auto& v = std::get<validators::Vote>(m);
      key = {i, v.height, v.round, static_cast<int>(v.step)};
      value = v.block;
    }
    auto [it, first] = signed_.emplace(key, value);
    if (!first && it->second != value) {
      fail("honest validator " + std::to_string(i) + " signed two ways at height " +
           std::to_string(std::get<1>(key)) + " round " + std::to_string(std::get<2>(key)));
    }
  }

  void check_evidence(std::size_t i, const ledger::Evidence& e) {
    if (nodes_[i].byzantine) return;
    ++outcome_.evidence;
    const validators::ValidatorSet& set = set_at(e.first.height);
    std::optional<std::size_t> culprit;
    for (std::size_t v = 0; v < set.size(); ++v) {
      if (set[v].policy.address() == e.validator) culprit = v;
    }
    if (!culprit) return fail("evidence names no validator");
    if (!nodes_[*culprit].byzantine) return fail("evidence against honest validator " + std::to_string(*culprit));
    const bool same_slot = e.first.step == e.second.step && e.first.height == e.second.height &&
                           e.first.round == e.second.round;
    auto signed_ok = [&](const ledger::EvidenceVote& v) {
      return checker_->verify(set[*culprit].policy, validators::vote_hash(kChain, v.step, v.height, v.round, v.block),
                              v.signatures);
    };
    if (!same_slot || e.first.block == e.second.block || !signed_ok(e.first) || !signed_ok(e.second)) {
      return fail("evidence that does not prove double signing");
    }
    caught_.insert(*culprit);
  }

  void on(Crash& c) {
    Node& node = nodes_[c.node];
    if (!node.up || healed()) return;
    node.up = false;
    ++node.incarnation;
    node.machine.reset();  // everything in memory is lost; the logs stay
    node.started = false;
    push_at(std::min(now_ + 500 + below(4500), outcome_.heal_at), Restart{c.node});
  }

  void on(Restart& r) {
    Node& node = nodes_[r.node];
    if (node.up) return;
    node.up = true;
    ++outcome_.restores;
    const std::uint64_t h = node.chain.size() + 1;
    std::vector<Message> logged;
    for (const auto& m : node.wal) {
      if (message_height(*m) == h) logged.push_back(*m);
    }
    node.machine = std::make_unique<Machine>(kChain, node.signer, *checker_);
    node.judged.clear();
    node.machine->restore(logged, h, set_at(h), node.callbacks);
    node.started = true;
    process(r.node);
    push_at(now_ + below(kGossipEvery), Gossip{r.node, node.incarnation});
  }

  void on(Partition&) {
    if (healed()) return;
    const std::size_t n = nodes_.size();
    const std::uint64_t split = 1 + below((std::uint64_t{1} << n) - 2);  // both sides non-empty
    for (std::size_t i = 0; i < n; ++i) nodes_[i].group = static_cast<int>((split >> i) & 1);
    push_at(std::min(now_ + 300 + below(4000), outcome_.heal_at), HealPartition{});
  }

  void on(Resplit&) {
    if (healed()) return;
    const std::size_t n = nodes_.size();
    half_.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) half_[i] = static_cast<int>(below(2));
    push_at(now_ + 2000 + below(6000), Resplit{});
  }

  void on(HealPartition&) {
    for (Node& node : nodes_) node.group = 0;
  }

  // The run lasts through the whole rough period, then until every honest
  // node has the target height and a few heights more than were decided
  // when the network healed.
  bool all_reached_target() {
    if (!healed()) return false;
    if (!target_) target_ = std::max<std::uint64_t>(config_.heights, decided_.size() + kHeightsAfterHeal);
    for (const Node& node : nodes_) {
      if (!node.byzantine && node.chain.size() < *target_) return false;
    }
    return true;
  }

  void finish() {
    std::uint64_t min_height = UINT64_MAX;
    for (const Node& node : nodes_) {
      if (!node.byzantine) min_height = std::min<std::uint64_t>(min_height, node.chain.size());
    }
    outcome_.min_height = min_height;
    if (!failure().empty()) return;
    if (min_height < target_.value_or(config_.heights)) {
      return fail("no progress: honest nodes stopped at height " + std::to_string(min_height));
    }
    for (const auto& [h, start] : first_start_) {
      auto it = decision_round_.find(h);
      if (it == decision_round_.end() || start < outcome_.heal_at + kSettleAfterHeal) continue;
      outcome_.max_round_after_heal = std::max(outcome_.max_round_after_heal, it->second);
      if (it->second > round_bound_) {
        return fail("height " + std::to_string(h) + " begun after the heal took until round " +
                    std::to_string(it->second));
      }
    }
    for (const Node& node : nodes_) {
      if (node.byzantine && node.vote_twins >= kCatchableTwins && !caught_.contains(node.index)) {
        return fail("byzantine validator " + std::to_string(node.index) + " signed " +
                    std::to_string(node.vote_twins) + " conflicting votes and was never caught");
      }
    }
  }

  Config config_;
  std::uint64_t seed_;
  std::mt19937_64 rng_;
  Hash32 genesis_{};
  std::vector<Node> nodes_;
  std::vector<validators::ValidatorSet> sets_;
  std::vector<double> link_loss_;  // from * n + to, until the heal
  double storm_ = 0;
  bool split_brain_ = false;
  std::vector<int> half_;  // the side of each node while split
  std::optional<std::uint64_t> target_;
  const SignatureChecker* checker_ = nullptr;
  std::uint32_t round_bound_ = 0;

  std::priority_queue<Slot, std::vector<Slot>, Later> queue_;
  std::vector<Event> pool_;
  std::vector<std::uint32_t> free_;
  std::uint64_t next_seq_ = 0;
  Time now_ = 0;

  std::map<std::uint64_t, Hash32> decided_;
  std::map<std::uint64_t, std::uint32_t> decision_round_;
  std::map<std::uint64_t, Time> first_start_;
  std::map<std::tuple<std::size_t, std::uint64_t, std::uint32_t, int>, std::optional<Hash32>> signed_;
  std::set<std::size_t> caught_;
  std::map<std::pair<std::size_t, std::uint64_t>, std::pair<std::uint32_t, Hash32>> locks_;  // honest: latest block precommit
  std::map<std::tuple<std::uint64_t, std::uint32_t, Hash32>, std::set<std::size_t>> prevoters_;
  std::map<std::pair<std::uint64_t, std::uint32_t>, std::uint64_t> withheld_;  // proposal slot: who it reaches
  Outcome outcome_;
};

}  // namespace l1::consensus::sim
