// A machine under test among stand-in validators, driven by short scripts of
// proposals, votes, timeouts and checks, with its outputs shown as text so
// that scenarios read as tables.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "consensus/machine.h"
#include "stand_in.h"

namespace l1::consensus::testing {

// Every message and block the harness makes uses this chain and this height.
inline constexpr ChainId kTestChain = 9;
inline constexpr std::uint64_t kTestHeight = 5;

// One step of a script.
struct Act {
  enum class Kind { kProposal, kVote, kTimeout, kCheck };
  Kind kind = Kind::kCheck;
  std::uint32_t round = 0;
  std::string block;  // block name; empty = nil
  std::optional<std::uint32_t> valid_round;
  validators::VoteStep vote_step = validators::VoteStep::kPrevote;
  std::size_t validator = 0;
  Step timeout_step = Step::kPropose;
};

// The proposal of `round` by that round's proposer.
inline Act P(std::uint32_t round, std::string block, std::optional<std::uint32_t> vr = std::nullopt) {
  Act a;
  a.kind = Act::Kind::kProposal;
  a.round = round;
  a.block = std::move(block);
  a.valid_round = vr;
  return a;
}
// A vote by validator v for the named block, where an empty name means nil. It is signed when the
// script runs.
inline Act Prevote(std::size_t v, std::uint32_t round, std::string block) {
  Act a;
  a.kind = Act::Kind::kVote;
  a.vote_step = validators::VoteStep::kPrevote;
  a.validator = v;
  a.round = round;
  a.block = std::move(block);
  return a;
}
inline Act Precommit(std::size_t v, std::uint32_t round, std::string block) {
  Act a = Prevote(v, round, std::move(block));
  a.vote_step = validators::VoteStep::kPrecommit;
  return a;
}
// Delivers a timeout for the given step and round at kTestHeight.
inline Act Timeout(Step step, std::uint32_t round) {
  Act a;
  a.kind = Act::Kind::kTimeout;
  a.timeout_step = step;
  a.round = round;
  return a;
}
inline Act Check() { return Act{}; }

// Keeps one block per name so that names and hashes map both ways. It counts builds and
// judgements, and turns scripts into signed messages for the machine.
class MachineHarness {
 public:
  // Validator `me` of a set with these powers (all priorities 0, so with
  // equal powers round r's proposer is r mod n). Blocks whose name starts
  // with "bad" are judged invalid.
  MachineHarness(std::vector<validators::Power> powers, std::optional<std::size_t> me)
      : set_(stand_in_set(powers)),
        machine_(std::make_unique<Machine>(kTestChain, me ? std::optional<Signer>(stand_in_signer(*me)) : std::nullopt,
                                           stand_in_checker())) {
    // Each build is counted and returns the block named "own" plus the round, for example "own4"
    // in round 4.
    callbacks_.build = [this](std::uint64_t, std::uint32_t round) {
      ++builds_;
      return block("own" + std::to_string(round));
    };
    // Judgements are counted per block hash. The answer is the block's validity mark, which is
    // false only for names that start with "bad".
    callbacks_.judge = [this](const ledger::Block& b) {
      ++judged_[b.hash()];
      return marked_valid(b);
    };
  }

  Machine& machine() { return *machine_; }
  const validators::ValidatorSet& set() const { return set_; }
  const Callbacks& callbacks() const { return callbacks_; }
  int builds() const { return builds_; }
  // How often the judge was asked about the named block.
  int judged(const std::string& name) { return judged_[block(name).hash()]; }

  // new_height then start_round(0), outputs kept.
  void start() {
    machine_->new_height(kTestHeight, set_);
    machine_->start_round(0, callbacks_.build);
  }

  // Replaces the machine by a fresh one with the same signer (a restart).
  void restart(std::optional<std::size_t> me) {
    // Only the machine is replaced. The block table, judge counts and build count carry over, so
    // counts taken after a restart include those of the earlier machine.
    machine_ = std::make_unique<Machine>(kTestChain, me ? std::optional<Signer>(stand_in_signer(*me)) : std::nullopt,
                                         stand_in_checker());
  }

  // Blocks are made on first use and cached, so a name always yields the same block and hash. The
  // salt is mixed from the name's characters, so different names give different blocks.
  const ledger::Block& block(const std::string& name) {
    auto it = blocks_.find(name);
    if (it == blocks_.end()) {
      std::uint64_t salt = 1469598103934665603ULL;
      for (char c : name) salt = mix64(salt ^ static_cast<std::uint8_t>(c));
      // The validity argument is false only when the name starts with "bad".
      ledger::Block b = stand_in_block(kTestChain, kTestHeight, Hash32{}, 1000, Hash32{}, {}, name.rfind("bad", 0) != 0,
                                       salt);
      names_[b.hash()] = name;
      it = blocks_.emplace(name, std::move(b)).first;
    }
    return it->second;
  }
  Hash32 hash(const std::string& name) { return block(name).hash(); }
  std::optional<Hash32> value(const std::string& name) {
    if (name.empty()) return std::nullopt;
    return hash(name);
  }

  // Signed by the set's proposer for the round. signed_proposal accepts any signer, so tests can
  // make one signed by the wrong validator.
  Proposal proposal(std::uint32_t round, const std::string& name, std::optional<std::uint32_t> vr = std::nullopt) {
    const ValidatorIndex proposer = set_.proposer(round);
    return signed_proposal(proposer, round, name, vr);
  }
  Proposal signed_proposal(ValidatorIndex signer, std::uint32_t round, const std::string& name,
                           std::optional<std::uint32_t> vr) {
    Proposal p{kTestHeight, round, vr, block(name), signer, {}};
    p.signatures = stand_in_sign(stand_in_policy(signer), proposal_hash(kTestChain, p));
    return p;
  }
  validators::Vote vote(validators::VoteStep step, std::size_t v, std::uint32_t round, const std::string& name) {
    // The signature is made over vote_hash after the vote is built. A field changed later leaves a
    // signature that no longer matches until the vote is signed again.
    validators::Vote vote{step, kTestHeight, round, value(name), static_cast<ValidatorIndex>(v), {}};
    vote.signatures = stand_in_sign(stand_in_policy(v), validators::vote_hash(kTestChain, vote));
    return vote;
  }

  // Runs a script; returns whether each message was accepted (in order).
  std::vector<bool> run(const std::vector<Act>& script) {
    // Timeouts and checks add no entry, so the result has exactly one entry per proposal or vote
    // act.
    std::vector<bool> accepted;
    for (const Act& a : script) {
      switch (a.kind) {
        case Act::Kind::kProposal:
          accepted.push_back(machine_->handle(Message{proposal(a.round, a.block, a.valid_round)}));
          break;
        case Act::Kind::kVote:
          accepted.push_back(machine_->handle(Message{vote(a.vote_step, a.validator, a.round, a.block)}));
          break;
        case Act::Kind::kTimeout:
          machine_->on_timeout(a.timeout_step, kTestHeight, a.round, callbacks_);
          break;
        case Act::Kind::kCheck:
          machine_->check(callbacks_);
          break;
      }
    }
    return accepted;
  }

  // The queued outputs as text, drained.
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    // take_outputs empties the machine's queue, so each output is described only once.
    for (const Output& o : machine_->take_outputs()) out.push_back(describe(o));
    return out;
  }

  // Returns "nil" when there is no hash, and "?" for a hash that no named block has.
  std::string name_of(const std::optional<Hash32>& h) const {
    if (!h) return "nil";
    auto it = names_.find(*h);
    return it == names_.end() ? "?" : it->second;
  }

  std::string describe(const Output& o) const {
    // Indexed by the Step value, so propose, prevote and precommit must be Step's values 0, 1 and
    // 2.
    static const char* const kSteps[] = {"propose", "prevote", "precommit"};
    // The formats match the tests' tables: "proposal r4 b vr1", "prevote r0 nil", "timeout r0
    // prevote", and "decided own0 r0 x1", where x is the commit's signature count.
    if (const auto* p = std::get_if<BroadcastProposal>(&o)) {
      std::string s = "proposal r" + std::to_string(p->proposal.round) + " " + name_of(p->proposal.block.hash());
      if (p->proposal.valid_round) s += " vr" + std::to_string(*p->proposal.valid_round);
      return s;
    }
    if (const auto* v = std::get_if<BroadcastVote>(&o)) {
      return std::string(v->vote.step == validators::VoteStep::kPrevote ? "prevote" : "precommit") + " r" +
             std::to_string(v->vote.round) + " " + name_of(v->vote.block);
    }
    if (const auto* t = std::get_if<ScheduleTimeout>(&o)) {
      return "timeout r" + std::to_string(t->round) + " " + kSteps[static_cast<int>(t->step)] +
             (t->height == kTestHeight ? "" : " other height");
    }
    if (const auto* d = std::get_if<Decided>(&o)) {
      return "decided " + name_of(d->block.hash()) + " r" + std::to_string(d->commit.round) + " x" +
             std::to_string(d->commit.signatures.size());
    }
    // Any other output kind reaching this line makes std::get throw. Evidence names its validator
    // by address, which is mapped back to an index in the set.
    const ledger::Evidence& e = std::get<FoundEvidence>(o).evidence;
    for (std::size_t i = 0; i < set_.size(); ++i) {
      if (set_[i].policy.address() == e.validator) return "evidence v" + std::to_string(i);
    }
    return "evidence ?";
  }

 private:
  validators::ValidatorSet set_;
  std::unique_ptr<Machine> machine_;
  Callbacks callbacks_;
  // The named blocks, plus the reverse map from hash to name that describe uses.
  std::map<std::string, ledger::Block> blocks_;
  std::map<Hash32, std::string> names_;
  // Judge calls per block hash. operator[] in judged() adds a zero entry for blocks that were
  // never judged.
  std::map<Hash32, int> judged_;
  int builds_ = 0;
};

}  // namespace l1::consensus::testing
