// The explorer: lists, search and detail pages over the chain index. Only the
// block and transaction details read the block log.
#include <algorithm>
#include <array>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "api/handlers.h"
#include "api/json_text.h"
#include "api/query_text.h"
#include "codec/encoding.h"
#include "crypto/auth_policy.h"
#include "ledger/execution/contract.h"
#include "ledger/records/action.h"
#include "ledger/records/amount.h"
#include "ledger/records/block.h"
#include "ledger/records/limits.h"
#include "ledger/state/account_entries.h"
#include "ledger/state/fixed_entries.h"
#include "ledger/state/state_keys.h"
#include "ledger/staking/registry.h"
#include "util/hex.h"
#include "util/text.h"

namespace l1::api {
namespace {

using nlohmann::json;
using node::ChainIndex;
using node::TxKind;

RouteOutcome answer(Response response) { return {std::move(response), std::nullopt}; }

// Answers 500 when the block log disagrees with what the index records about a block or
// transaction.
Response out_of_step() { return error_answer(500, "The transaction index is out of step with the block log"); }

// The ledger's own names, found through one action of each kind.
std::string_view kind_name(TxKind kind) {
  // The kind's numeric value picks the entry, so TxKind's values and the order of this list must
  // match; the array is built once, on first use.
  static const std::array<ledger::Action, std::variant_size_v<ledger::Action>> kOneOfEach = {
      ledger::Transfer{}, ledger::SetPolicy{}, ledger::Stake{},  ledger::Unstake{},
      ledger::Unjail{},   ledger::Deploy{},    ledger::Call{},
  };
  return ledger::kind_label(kOneOfEach[static_cast<std::size_t>(kind)]);
}

// A kind that moves nothing shows no amount; a transfer of 0 shows "0".
std::string amount_text(TxKind kind, std::uint64_t amount) {
  return amount == 0 && kind != TxKind::kTransfer ? std::string() : ledger::format_amount(amount);
}

// Only these two kinds get contract input, events, output and a message in the transaction detail.
bool is_contract_kind(TxKind kind) { return kind == TxKind::kNewContract || kind == TxKind::kContractCall; }

RouteOutcome text_answer(std::string body) { return answer(Response{.body = std::move(body)}); }

// Built from the index summary alone; the block log is not read.
JsonObjectText block_object(const ChainIndex& index, std::uint64_t height) {
  const node::BlockSummary& b = index.block(height);
  JsonObjectText o;
  o.number("height", height).hex("hash", b.hash).number("time_ms", b.time_ms).hex("proposer", b.proposer);
  o.number("signers", b.signers).number("validators", b.validators).number("round", b.round);
  o.number("tx_count", b.tx_count).number("bytes", b.bytes).number("gas_used", b.gas_used);
  return o;
}

JsonObjectText tx_object(const ChainIndex& index, std::uint32_t position) {
  const node::TxSummary& tx = index.tx(position);
  JsonObjectText o;
  // seq is the 0-based index position plus one, so the first indexed transaction is seq 1;
  // walk_back's before bound uses the same numbering.
  o.number("seq", std::uint64_t{position} + 1).hex("id", tx.id).number("height", tx.height);
  o.number("time_ms", index.block(tx.height).time_ms).boolean("ok", tx.ok).string("kind", kind_name(tx.kind));
  o.hex("from", index.address(tx.from));
  // A transaction with no recipient, kNoAddress in the index, shows an empty to.
  if (tx.to == node::kNoAddress) {
    o.string("to", "");
  } else {
    o.hex("to", index.address(tx.to));
  }
  o.string("amount", amount_text(tx.kind, tx.amount)).string("fee", ledger::format_amount(tx.fee));
  o.number("gas_used", tx.gas_used);
  return o;
}

// Contracts are numbered like transactions, seq being position plus one.
JsonObjectText contract_object(const ChainIndex& index, std::uint64_t position) {
  const node::ContractEntry& c = index.contract(position);
  JsonObjectText o;
  o.number("seq", position + 1).hex("address", index.address(c.address)).hex("deployer", index.address(c.deployer));
  o.number("height", c.height).number("time_ms", index.block(c.height).time_ms).number("code_size", c.code_size);
  return o;
}

JsonObjectText event_object(const ChainIndex& index, std::uint32_t position) {
  const node::EventEntry& e = index.event(position);
  const node::TxSummary& tx = index.tx(e.tx);
  JsonObjectText o;
  // data is the raw event bytes in hex, with no decoding.
  o.number("seq", std::uint64_t{position} + 1).hex("contract", index.address(e.contract)).hex("tx", tx.id);
  o.number("height", tx.height).number("time_ms", index.block(tx.height).time_ms);
  o.hex("data", index.event_data(e));
  return o;
}

// Entries of an ascending position list whose seq is below `before`, newest
// first, kept by `keep`, at most `limit`.
template <class Keep, class Make>
std::string walk_back(const std::vector<std::uint32_t>& positions, const Paging& paging, Keep keep, Make make) {
  // With no before bound the walk starts at the newest entry.
  auto end = positions.end();
  if (paging.before) {
    // The first position at or above before - 1 becomes the end, so only seq below before remains;
    // e.g. before 10 gives bound 9 and the newest entry kept is position 8, seq 9.
    end = std::lower_bound(positions.begin(), positions.end(), *paging.before - 1,
                           [](std::uint32_t p, std::uint64_t bound) { return p < bound; });
  }
  JsonArrayText list;
  // limit counts kept entries only; entries keep refuses cost a step but no slot, so a narrow
  // filter may walk the whole list.
  for (auto it = end; it != positions.begin() && list.size() < paging.limit;) {
    --it;
    if (keep(*it)) list.add(make(*it));
  }
  return std::move(list).take();
}

// The block record at a height, read back from the block log.
Result<ledger::DecidedBlock, Response> read_block(const node::NodeState& node, std::uint64_t height) {
  // A log read error keeps its own status and message.
  auto record = node.block_log.read(height);
  if (!record) return Err{error_answer(record.error().status, record.error().message)};
  auto decoded = codec::decode<ledger::DecidedBlock>(*record);
  // Bytes the decoder cannot read answer 500.
  if (!decoded) return Err{error_answer(500, "Could not read the block from disk")};
  return std::move(decoded).value();
}

// A height the index holds: blocks below its base are not found either.
std::optional<std::uint64_t> block_height_of(const ChainIndex& index, std::string_view x) {
  // Text that parses as a number is tried only as a height, and a height find_block does not know
  // gives nothing.
  if (const std::optional<std::uint64_t> height = parse_path_number(x)) {
    if (index.find_block(*height) != nullptr) return height;
    return std::nullopt;
  }
  // Otherwise 64 hex characters are looked up as a block hash.
  if (const std::optional<Hash32> hash = from_hex_fixed<32>(x)) return index.height_of(*hash);
  return std::nullopt;
}

}  // namespace

RouteOutcome get_blocks(const node::NodeState& node, const RouteCall& call) {
  // The page is bounded by the index's top height and its base height, and blocks are listed
  // newest first from page.top downward.
  const PageRange page = page_range(parse_paging(call.request.query), node.index.height(), node.index.base().height);
  JsonArrayText list;
  for (std::uint64_t i = 0; i < page.size; ++i) list.add(block_object(node.index, page.top - i));
  return text_answer(std::move(list).take());
}

RouteOutcome get_transactions(const node::NodeState& node, const RouteCall& call) {
  const PageRange page = page_range(parse_paging(call.request.query), node.index.tx_count(), node.index.base().txs);
  JsonArrayText list;
  for (std::uint64_t i = 0; i < page.size; ++i) {
    // Here page.top is a count, so the newest position on the page is page.top - 1.
    list.add(tx_object(node.index, static_cast<std::uint32_t>(page.top - i - 1)));
  }
  return text_answer(std::move(list).take());
}

RouteOutcome get_contracts(const node::NodeState& node, const RouteCall& call) {
  const PageRange page =
      page_range(parse_paging(call.request.query), node.index.contract_count(), node.index.base().contracts);
  JsonArrayText list;
  for (std::uint64_t i = 0; i < page.size; ++i) list.add(contract_object(node.index, page.top - i - 1));
  return text_answer(std::move(list).take());
}

RouteOutcome get_events(const node::NodeState& node, const RouteCall& call) {
  const std::string_view query = call.request.query;
  const Paging paging = parse_paging(query);
  const ChainIndex& index = node.index;
  const std::optional<std::string_view> contract_text = query_value(query, "contract");
  // Without a contract the whole event list is paged like transactions, and about is ignored.
  if (!contract_text) {
    const PageRange page = page_range(paging, index.event_count(), index.base().events);
    JsonArrayText list;
    for (std::uint64_t i = 0; i < page.size; ++i) {
      list.add(event_object(index, static_cast<std::uint32_t>(page.top - i - 1)));
    }
    return text_answer(std::move(list).take());
  }
  auto contract = crypto::parse_address(*contract_text);
  // The parser's own error text becomes the 400 message.
  if (!contract) return answer(error_answer(400, contract.error()));
  Bytes about;
  // An empty about is treated the same as none.
  if (const std::optional<std::string_view> about_text = query_value(query, "about"); about_text && !about_text->empty()) {
    std::optional<Bytes> parsed = from_hex(*about_text);
    if (!parsed) return answer(error_answer(400, "about must be hex"));
    about = std::move(*parsed);
  }
  const node::AddressEntry* entry = index.find(*contract);
  // A contract that never emitted an event has no entry and gets an empty list.
  if (!entry) return text_answer("[]");
  // The bytes after the first one (a contract's event type) begin with `about`.
  auto keep = [&](std::uint32_t position) {
    if (about.empty()) return true;
    const ByteSpan data = index.event_data(index.event(position));
    // Data must be longer than about, so the type byte and the whole prefix exist; e.g. about ab
    // cd keeps data 01 ab cd but not 01 ab.
    return data.size() > about.size() && std::equal(about.begin(), about.end(), data.begin() + 1);
  };
  return text_answer(
      walk_back(entry->events, paging, keep, [&](std::uint32_t position) { return event_object(index, position); }));
}

RouteOutcome get_pending(const node::NodeState& node, const RouteCall&) {
  // At most 100 entries are listed, in the order entries() returns them, while count gives the
  // whole pool's size.
  constexpr std::size_t kShown = 100;
  JsonArrayText list;
  for (const node::PoolEntry& entry : node.pool.entries()) {
    if (list.size() == kShown) break;
    // Kind, recipient and amount come from the body itself, since a pending transaction has no
    // index entry.
    const node::TxTarget target = node::tx_target(entry.tx.body);
    const TxKind kind = node::tx_kind(entry.tx.body);
    JsonObjectText o;
    o.hex("id", entry.id).string("kind", kind_name(kind)).hex("from", entry.tx.body.from);
    if (target.to) {
      o.hex("to", *target.to);
    } else {
      o.string("to", "");
    }
    // bytes is the size recorded on the pool entry.
    o.string("amount", amount_text(kind, target.amount)).number("bytes", entry.size);
    list.add(o);
  }
  JsonObjectText pending;
  pending.number("count", node.pool.size()).raw("transactions", std::move(list).take());
  return text_answer(pending.text());
}

RouteOutcome get_fees(const node::NodeState& node, const RouteCall&) {
  // Fixed ledger limits except max_block_transactions, which comes from the tip's parameters;
  // fee_per_byte is one smallest unit.
  return answer(json_answer({
      {"block_gas_limit", ledger::kMaxBlockGas},
      {"decimals", 6},
      {"fee_per_byte", ledger::format_amount(1)},
      {"gas_per_smallest_unit", ledger::kGasPerUnit},
      {"max_block_transactions", node.tip.params().max_block_txs},
      {"max_transaction_bytes", ledger::kMaxTxBytes},
      {"transaction_gas_limit", ledger::kMaxTxGas},
      {"typical_transfer_fee", ledger::format_amount(ledger::kTypicalTransferFee)},
  }));
}

RouteOutcome get_search(const node::NodeState& node, const RouteCall& call) {
  // After trimming, only ASCII A-Z are lowercased, so hex ids match in either case.
  std::string q(trim_unicode(call.params[0]));
  std::transform(q.begin(), q.end(), q.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  const ChainIndex& index = node.index;
  const ParsedNumber number = parse_unsigned(q, UINT64_MAX);
  // A number is a block only when the index holds that height; otherwise the text falls through to
  // the hex checks.
  if (!number.error && index.find_block(number.value) != nullptr) {
    return answer(json_answer({{"kind", "block"}, {"height", number.value}}));
  }
  // For 64 hex characters a transaction id wins over a block hash, and anything else of that form
  // is answered as an address without checking that it exists.
  if (const std::optional<Hash32> key = from_hex_fixed<32>(q)) {
    if (index.tx_position(*key)) return answer(json_answer({{"kind", "transaction"}, {"id", q}}));
    if (const std::optional<std::uint64_t> height = index.height_of(*key)) {
      return answer(json_answer({{"kind", "block"}, {"height", *height}}));
    }
    return answer(json_answer({{"kind", "address"}, {"address", q}}));
  }
  return answer(json_answer({{"kind", "none"}}));
}

RouteOutcome get_tx_detail(const node::NodeState& node, const RouteCall& call) {
  const std::optional<Hash32> id = from_hex_fixed<32>(call.params[0]);
  if (!id) return answer(error_answer(400, "Transaction id must be 64 hex characters"));
  const ChainIndex& index = node.index;
  const std::optional<std::uint32_t> position = index.tx_position(*id);
  // An id the index lacks is looked up in the pool, answering found false with pending true if it
  // is waiting there.
  if (!position) {
    const auto& pool = node.pool.entries();
    const bool pending =
        std::any_of(pool.begin(), pool.end(), [&](const node::PoolEntry& e) { return e.id == *id; });
    return answer(json_answer({{"found", false}, {"pending", pending}}));
  }
  const node::TxSummary& tx = index.tx(*position);
  auto block = read_block(node, tx.height);
  // Block log errors are passed through as the response.
  if (!block) return answer(std::move(block).error());
  const std::uint64_t in_block = index.index_in_block(*position);
  const ledger::Block& b = block->block;
  // The block must hold the transaction at its recorded place, with the same id and one witness
  // per body; any mismatch answers 500 instead of showing another transaction's data.
  if (in_block >= b.bodies.size() || b.bodies[in_block].id() != *id || b.witnesses.size() != b.bodies.size()) {
    return answer(out_of_step());
  }
  const ledger::TxBody& body = b.bodies[in_block];
  JsonObjectText detail = tx_object(index, *position);
  detail.boolean("found", true).number("index", in_block).hex("block_hash", index.block(tx.height).hash);
  detail.number("nonce", body.nonce).string("max_fee", ledger::format_amount(body.max_fee));
  // bytes counts the encoded body plus its witness.
  detail.number("bytes", codec::encoded_size(body) + codec::encoded_size(b.witnesses[in_block]));
  detail.string("keys", ledger::scheme_label(b.witnesses[in_block]));
  if (is_contract_kind(tx.kind)) {
    // A deploy shows its input and code size; otherwise the action is read as a Call.
    if (const auto* deploy = std::get_if<ledger::Deploy>(&body.action)) {
      detail.hex("input", deploy->input).number("code_size", deploy->code.size());
    } else {
      detail.hex("input", std::get<ledger::Call>(body.action).input);
    }
    JsonArrayText events;
    // One transaction's events sit at consecutive index positions starting at first_event.
    for (std::uint32_t e = tx.first_event; e < tx.first_event + tx.event_count; ++e) events.add(event_object(index, e));
    detail.raw("events", std::move(events).take());
    // The receipt is taken from the index at the transaction's position.
    const ledger::Receipt receipt = index.receipt_at(*position);
    detail.hex("output", receipt.output);
    if (receipt.success) {
      detail.null("message");
    } else {
      // A failed call with no output gets a fixed message; otherwise its output bytes are shown
      // through utf8_lossy.
      detail.string("message", receipt.output.empty() ? std::string("the contract call failed") : utf8_lossy(receipt.output));
    }
  }
  return text_answer(detail.text());
}

RouteOutcome get_block_detail(const node::NodeState& node, const RouteCall& call) {
  const ChainIndex& index = node.index;
  const std::optional<std::uint64_t> height = block_height_of(index, call.params[0]);
  // The path text is a height or a block hash, as block_height_of reads it.
  if (!height) return answer(error_answer(404, "No such block"));
  auto block = read_block(node, *height);
  if (!block) return answer(std::move(block).error());
  const node::BlockSummary& summary = index.block(*height);
  const ledger::Block& b = block->block;
  // The stored block must match the index's hash and transaction count, or the answer is 500.
  if (b.hash() != summary.hash || b.bodies.size() != summary.tx_count) return answer(out_of_step());

  // Commit signatures name validators by their index in the signer set recorded for this block.
  const std::vector<node::AddressRef>& members = index.signer_set(summary.signer_set);
  JsonArrayText signed_by;
  for (const validators::CommitSig& sig : block->commit.signatures) {
    // Indexes outside the set are skipped rather than failing the page.
    if (sig.validator < members.size()) signed_by.add_raw('"' + to_hex(index.address(members[sig.validator])) + '"');
  }
  JsonArrayText txs;
  for (std::uint64_t i = 0; i < summary.tx_count; ++i) {
    // A block's transactions are consecutive in the index, starting at first_tx.
    txs.add(tx_object(index, static_cast<std::uint32_t>(summary.first_tx + i)));
  }
  JsonObjectText detail = block_object(index, *height);
  detail.number("version", b.header.version).hex("parent", b.header.parent).hex("state_root", b.header.state_root);
  detail.hex("tx_root", b.header.tx_root).hex("witness_root", b.header.witness_root);
  // Only counts are shown for the evidence and for the previous block's commit signatures.
  detail.number("evidence", b.evidence.size()).number("previous_block_signers", b.last_commit.signatures.size());
  detail.raw("signed_by", std::move(signed_by).take());
  // next is the following block's hash, or null at the index's top height.
  if (*height < index.height()) {
    detail.hex("next", index.block(*height + 1).hash);
  } else {
    detail.null("next");
  }
  detail.raw("txs", std::move(txs).take());
  return text_answer(detail.text());
}

RouteOutcome get_address(const node::NodeState& node, const RouteCall& call) {
  auto address = crypto::parse_address(call.params[0]);
  if (!address) return answer(error_answer(400, address.error()));
  const state::StateTree& state = node.tip.state();
  const ledger::Account account = ledger::read_account(state, *address);
  // Code in the tip state alone makes is_contract true; the deployer also needs an indexed
  // contract entry.
  const std::optional<ByteSpan> code = state.get(ledger::code_key(*address));
  const node::AddressEntry* entry = node.index.find(*address);
  // An entry holding kNoContract is an address the index saw, but not as a deployed contract.
  const bool indexed_contract = entry && entry->contract != node::kNoContract;

  const ledger::Registry registry = ledger::read_registry<ledger::Registry>(state);
  json validator = nullptr;
  std::uint64_t staked = 0;
  // staked sums every record the address owns, while validator is the first record whose key
  // belongs to the address; owner and key address are checked separately.
  for (const ledger::ValidatorRecord& r : registry.validators) {
    if (r.owner == *address) staked += r.stake;
    if (validator.is_null() && r.key.address() == *address) {
      validator = {{"stake", ledger::format_amount(r.stake)},
                   {"owner", to_hex(r.owner)},
                   {"jailed", r.jailed},
                   {"missed", r.missed}};
    }
  }
  std::uint64_t unbonding = 0;
  // unbonding sums every unbonding entry the address owns.
  for (const ledger::UnbondingEntry& e : registry.unbonding) {
    if (e.owner == *address) unbonding += e.amount;
  }
  // tx_count is the length of the address's activity list, the same list the address transactions
  // route pages through.
  return answer(json_answer({
      {"balance", ledger::format_amount(account.balance)},
      {"nonce", account.nonce},
      {"keys", account.policy ? account.policy->keys.size() : 0},
      {"tx_count", entry ? entry->activity.size() : 0},
      {"is_contract", code.has_value()},
      {"code_size", code ? json(code->size()) : json(nullptr)},
      {"code_hash", code ? json(to_hex(ledger::code_id(*code))) : json(nullptr)},
      {"deployer",
       indexed_contract ? json(to_hex(node.index.address(node.index.contract(entry->contract).deployer)))
                        : json(nullptr)},
      {"is_validator", !validator.is_null()},
      {"validator", validator},
      {"staked", ledger::format_amount(staked)},
      {"unbonding", ledger::format_amount(unbonding)},
  }));
}

RouteOutcome get_address_transactions(const node::NodeState& node, const RouteCall& call) {
  auto address = crypto::parse_address(call.params[0]);
  if (!address) return answer(error_answer(400, address.error()));
  const node::AddressEntry* entry = node.index.find(*address);
  // An address the index never saw gets an empty list.
  if (!entry) return text_answer("[]");
  const ChainIndex& index = node.index;
  // Every activity entry is kept, so paging alone bounds the list.
  return text_answer(walk_back(entry->activity, parse_paging(call.request.query), [](std::uint32_t) { return true; },
                               [&](std::uint32_t position) { return tx_object(index, position); }));
}

}  // namespace l1::api
