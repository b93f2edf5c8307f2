// The browser wallet's WebAssembly module: the chain's own rules (amounts, addresses, keys,
// transactions, signing, commit and state-proof checks, the sample token's inputs) behind a
// small C interface that pkg/l1_wasm.js calls.
//
// Every call returns 0 with its answer in the output buffer (JSON or text), or 1 with the
// refusal's text there; l1_out_ptr/l1_out_len read it. Texts come in as (pointer, length).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "codec/encoding.h"
#include "crypto/account_keys.h"
#include "crypto/auth_policy.h"
#include "crypto/signature.h"
#include "ledger/records/account.h"
#include "ledger/records/action.h"
#include "ledger/records/amount.h"
#include "ledger/records/block.h"
#include "ledger/records/transaction.h"
#include "ledger/records/tx_signing.h"
#include "ledger/state/state_keys.h"
#include "light/light_client.h"
#include "state/proof.h"
#include "util/hex.h"
#include "util/secret.h"
#include "util/text.h"
#include "validators/commit.h"
#include "validators/validator_set.h"

#define L1_EXPORT(name) extern "C" __attribute__((export_name(#name)))

namespace l1::wasm {
namespace {

using crypto::Address;
using ledger::Amount;

std::string g_out;
// The action the next quote or signature is for; set by the l1_action_* calls.
std::optional<ledger::Action> g_action;
// Accounts opened from seeds, by handle; their secret keys are wiped when closed.
std::map<int, std::unique_ptr<crypto::AccountKeys>> g_accounts;
int g_next_handle = 1;
// The validator set followed from the genesis the wallet trusts.
std::optional<light::LightClient> g_light;

std::string_view text(const char* p, std::size_t n) { return {p, n}; }

int ok(std::string out) {
  g_out = std::move(out);
  return 0;
}

int refuse(std::string_view why) {
  g_out = std::string(why);
  return 1;
}

// A JSON string literal: quotes, backslashes and control characters escaped.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Builds one flat JSON object member by member.
class Object {
 public:
  Object& str(std::string_view key, std::string_view value) { return raw(key, quoted(value)); }
  Object& num(std::string_view key, std::uint64_t value) { return raw(key, std::to_string(value)); }
  Object& raw(std::string_view key, std::string_view json) {
    body_ += body_.empty() ? "{" : ",";
    body_ += quoted(key);
    body_ += ':';
    body_ += json;
    return *this;
  }
  std::string done() const { return body_.empty() ? "{}" : body_ + "}"; }

 private:
  std::string body_;
};

std::optional<Amount> amount_or_zero(std::string_view s, std::string& why) {
  if (trim_unicode(s).empty()) return Amount{0};
  auto parsed = ledger::parse_amount(s);
  if (!parsed) {
    why = ledger::amount_error_text(parsed.error());
    return std::nullopt;
  }
  return *parsed;
}

std::optional<Bytes> hex_input(std::string_view s) { return from_hex(trim_unicode(s)); }

// A canonical record given in hex; nothing when either layer does not read.
template <class T>
std::optional<T> decode_hex(std::string_view s) {
  auto bytes = hex_input(s);
  if (!bytes) return std::nullopt;
  auto value = codec::decode<T>(*bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

crypto::AccountKeys* account(int handle) {
  auto it = g_accounts.find(handle);
  return it == g_accounts.end() ? nullptr : it->second.get();
}

std::string_view scheme_names(const crypto::AccountKeys& keys) {
  return keys.keypairs.size() > 1 ? "ML-DSA-65 + SLH-DSA-SHA2-128s" : "ML-DSA-65";
}

// The body of the pending action from this account; max_fee is filled in later.
ledger::TxBody body_for(const crypto::AccountKeys& keys, std::uint32_t chain_id, std::uint64_t nonce,
                        Amount max_fee) {
  ledger::TxBody body;
  body.chain_id = chain_id;
  body.from = keys.address;
  body.nonce = nonce;
  body.max_fee = max_fee;
  body.action = *g_action;
  return body;
}

bool runs_contract(const ledger::Action& action) {
  return std::holds_alternative<ledger::Deploy>(action) || std::holds_alternative<ledger::Call>(action);
}

// Size of the signed transaction, from the signature lengths of the account's schemes: the
// signatures themselves do not change it.
std::size_t signed_size(const crypto::AccountKeys& keys, bool reveal) {
  ledger::Transaction tx;
  tx.body = body_for(keys, 0, 0, 0);
  if (reveal) tx.witness.policy = keys.policy;
  for (std::size_t i = 0; i < keys.keypairs.size(); ++i) {
    crypto::IndexedSig sig;
    sig.key_index = static_cast<std::uint8_t>(i);
    sig.signature.scheme = keys.keypairs[i].scheme();
    sig.signature.bytes.resize(keys.keypairs[i].scheme() == crypto::SchemeId::kMlDsa65 ? 3309 : 7856);
    tx.witness.sigs.push_back(std::move(sig));
  }
  return tx.size();
}

std::uint64_t read_u64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void put_u64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Token quantities are whole numbers of the token's unit.
std::optional<std::uint64_t> token_count(std::string_view s, bool zero_ok) {
  ParsedNumber n = parse_unsigned(trim_unicode(s), UINT64_MAX);
  if (n.error || (!zero_ok && n.value == 0)) return std::nullopt;
  return n.value;
}

constexpr std::string_view kTokenAmountError = "Token amount must be a whole number above zero";

}  // namespace
}  // namespace l1::wasm

using namespace l1;
using namespace l1::wasm;

L1_EXPORT(l1_alloc) void* l1_alloc(std::size_t n) { return std::malloc(n ? n : 1); }
L1_EXPORT(l1_free) void l1_free(void* p) { std::free(p); }
L1_EXPORT(l1_out_ptr) const char* l1_out_ptr() { return g_out.data(); }
L1_EXPORT(l1_out_len) std::size_t l1_out_len() { return g_out.size(); }

// Amount text -> its count of smallest units, as decimal text.
L1_EXPORT(l1_parse_amount) int l1_parse_amount(const char* p, std::size_t n) {
  auto parsed = ledger::parse_amount(text(p, n));
  if (!parsed) return refuse(ledger::amount_error_text(parsed.error()));
  return ok(std::to_string(*parsed));
}

L1_EXPORT(l1_format_amount) int l1_format_amount(std::uint64_t units) { return ok(ledger::format_amount(units)); }

// Address text -> 64 lower-case hex digits.
L1_EXPORT(l1_parse_address) int l1_parse_address(const char* p, std::size_t n) {
  auto parsed = crypto::parse_address(text(p, n));
  if (!parsed) return refuse(parsed.error());
  return ok(to_hex(*parsed));
}

// Derives an account's keys from a 32-byte seed (wiped here) and keeps them under a handle.
L1_EXPORT(l1_account_open) int l1_account_open(std::uint8_t* seed_bytes, int hybrid) {
  crypto::Seed seed;
  std::copy(seed_bytes, seed_bytes + seed.size(), seed.begin());
  wipe(seed_bytes, seed.size());
  auto keys = std::make_unique<crypto::AccountKeys>(crypto::account_keys(seed, hybrid != 0));
  wipe(seed.data(), seed.size());
  int handle = g_next_handle++;
  Object o;
  o.num("handle", static_cast<std::uint64_t>(handle))
      .str("address", to_hex(keys->address))
      .str("policy", to_hex(keys->policy.encode()))
      .num("keys", keys->keypairs.size())
      .str("schemes", scheme_names(*keys));
  g_accounts[handle] = std::move(keys);
  return ok(o.done());
}

L1_EXPORT(l1_account_close) void l1_account_close(int handle) { g_accounts.erase(handle); }

L1_EXPORT(l1_action_transfer) int l1_action_transfer(const char* to, std::size_t to_n, const char* amount,
                                                     std::size_t amount_n) {
  auto address = crypto::parse_address(text(to, to_n));
  if (!address) return refuse(address.error());
  auto units = ledger::parse_amount(text(amount, amount_n));
  if (!units) return refuse(ledger::amount_error_text(units.error()));
  g_action = ledger::Transfer{*address, *units};
  return ok("{}");
}

// Stake behind a node's validator key: its policy and its consent, both as the node served them.
L1_EXPORT(l1_action_stake) int l1_action_stake(const char* policy, std::size_t policy_n, const char* amount,
                                               std::size_t amount_n, const char* proof, std::size_t proof_n) {
  auto decoded_policy = decode_hex<crypto::AuthPolicy>(text(policy, policy_n));
  if (!decoded_policy) return refuse("The node's validator key is not readable");
  auto units = ledger::parse_amount(text(amount, amount_n));
  if (!units) return refuse(ledger::amount_error_text(units.error()));
  auto sigs = decode_hex<std::vector<crypto::IndexedSig>>(text(proof, proof_n));
  if (!sigs) return refuse("The node's consent is not readable");
  g_action = ledger::Stake{std::move(*decoded_policy), *units, std::move(*sigs)};
  return ok("{}");
}

L1_EXPORT(l1_action_unstake) int l1_action_unstake(const char* v, std::size_t n) {
  auto address = crypto::parse_address(text(v, n));
  if (!address) return refuse(address.error());
  g_action = ledger::Unstake{*address};
  return ok("{}");
}

L1_EXPORT(l1_action_unjail) int l1_action_unjail(const char* v, std::size_t n) {
  auto address = crypto::parse_address(text(v, n));
  if (!address) return refuse(address.error());
  g_action = ledger::Unjail{*address};
  return ok("{}");
}

// code: the program's bytes; input: hex; value: amount text, or blank for none.
L1_EXPORT(l1_action_deploy) int l1_action_deploy(const std::uint8_t* code, std::size_t code_n, const char* input,
                                                 std::size_t input_n, const char* value, std::size_t value_n) {
  auto in = hex_input(text(input, input_n));
  if (!in) return refuse("Input must be hex");
  std::string why;
  auto units = amount_or_zero(text(value, value_n), why);
  if (!units) return refuse(why);
  g_action = ledger::Deploy{Bytes(code, code + code_n), std::move(*in), *units};
  return ok("{}");
}

L1_EXPORT(l1_action_call) int l1_action_call(const char* contract, std::size_t contract_n, const char* input,
                                             std::size_t input_n, const char* value, std::size_t value_n) {
  auto address = crypto::parse_address(text(contract, contract_n));
  if (!address) return refuse(address.error());
  auto in = hex_input(text(input, input_n));
  if (!in) return refuse("Input must be hex");
  std::string why;
  auto units = amount_or_zero(text(value, value_n), why);
  if (!units) return refuse(why);
  g_action = ledger::Call{*address, std::move(*in), *units};
  return ok("{}");
}

// What the pending action will cost: the signed size, the base fee (fee_per_byte units a
// byte), and max_fee, which adds gas_units for the contract kinds. Amounts as amount text and
// as units.
L1_EXPORT(l1_tx_quote) int l1_tx_quote(int handle, int reveal, std::uint64_t fee_per_byte, std::uint64_t gas_units) {
  crypto::AccountKeys* keys = account(handle);
  if (!keys) return refuse("The account is locked");
  if (!g_action) return refuse("Nothing to sign");
  std::size_t size = signed_size(*keys, reveal != 0);
  Amount base = static_cast<Amount>(size) * fee_per_byte;
  Amount max_fee = base + (runs_contract(*g_action) ? gas_units : 0);
  Amount moved = 0;
  if (auto* t = std::get_if<ledger::Transfer>(&*g_action)) moved = t->amount;
  if (auto* s = std::get_if<ledger::Stake>(&*g_action)) moved = s->amount;
  if (auto* d = std::get_if<ledger::Deploy>(&*g_action)) moved = d->value;
  if (auto* c = std::get_if<ledger::Call>(&*g_action)) moved = c->value;
  Object o;
  o.str("kind", ledger::kind_label(*g_action))
      .num("size", size)
      .str("fee", ledger::format_amount(max_fee))
      .str("max_fee_units", std::to_string(max_fee))
      .str("amount", ledger::format_amount(moved))
      .str("total", ledger::format_amount(max_fee + moved))
      .str("total_units", std::to_string(max_fee + moved))
      .str("schemes", scheme_names(*keys));
  return ok(o.done());
}

// Signs the pending action; answers the transaction id and the canonical bytes in hex.
L1_EXPORT(l1_tx_sign) int l1_tx_sign(int handle, std::uint32_t chain_id, std::uint64_t nonce, std::uint64_t max_fee,
                                     int reveal) {
  crypto::AccountKeys* keys = account(handle);
  if (!keys) return refuse("The account is locked");
  if (!g_action) return refuse("Nothing to sign");
  ledger::Transaction tx = ledger::sign_transaction(body_for(*keys, chain_id, nonce, max_fee), *keys,
                                                    reveal ? ledger::RevealPolicy::kYes : ledger::RevealPolicy::kNo);
  Object o;
  o.str("id", to_hex(tx.id())).num("size", tx.size()).str("tx", to_hex(tx.encode()));
  return ok(o.done());
}

// The account record (empty bytes: no record) proven from the header's state root.
static Result<ledger::Account, std::string> proven_account(const ledger::Header& header,
                                                           const crypto::Address& address, const Bytes& record,
                                                           const state::Proof& proof) {
  std::optional<ByteSpan> value;
  if (!record.empty()) value = ByteSpan(record);
  if (!light::LightClient::verify_state(header, ledger::account_key(address), value, proof)) {
    return Err{std::string("the account does not match the signed state root")};
  }
  if (!value) return ledger::Account{};
  auto decoded = codec::decode<ledger::Account>(*value);
  if (!decoded) return Err{"the account record is not readable: " + decoded.error().text()};
  return std::move(*decoded);
}

// Checks an account proof as the node serves it: the commit carries more than two thirds of
// the given validator set's power for the header, on this chain, and the state proof binds the
// account bytes (or their absence) to the header's state root.
L1_EXPORT(l1_check_proof) int l1_check_proof(const char* address_p, std::size_t address_n, std::uint32_t chain_id,
                                             const char* header_p, std::size_t header_n, const char* commit_p,
                                             std::size_t commit_n, const char* validators_p,
                                             std::size_t validators_n, const char* proof_p, std::size_t proof_n,
                                             const char* account_p, std::size_t account_n) {
  auto address = crypto::parse_address(text(address_p, address_n));
  if (!address) return refuse(address.error());
  auto header_bytes = from_hex(text(header_p, header_n));
  auto commit_bytes = from_hex(text(commit_p, commit_n));
  auto set_bytes = from_hex(text(validators_p, validators_n));
  auto proof_bytes = from_hex(text(proof_p, proof_n));
  auto account_bytes = from_hex(text(account_p, account_n));
  if (!header_bytes || !commit_bytes || !set_bytes || !proof_bytes || !account_bytes) {
    return refuse("the node's answer is not hexadecimal");
  }
  auto header = codec::decode<ledger::Header>(*header_bytes);
  if (!header) return refuse("the block header is not readable: " + header.error().text());
  auto commit = codec::decode<validators::Commit>(*commit_bytes);
  if (!commit) return refuse("the signatures are not readable: " + commit.error().text());
  auto set = codec::decode<validators::ValidatorSet>(*set_bytes);
  if (!set) return refuse("the validator set is not readable: " + set.error().text());
  auto proof = state::decode_proof(*proof_bytes);
  if (!proof) return refuse("the state proof is not readable: " + proof.error().text());
  if (header->chain_id != chain_id) return refuse("the block belongs to another chain");
  if (auto problem = set->problem()) return refuse(std::string("the validator set is malformed: ") + std::string(problem->text()));
  if (!validators::verify_commit(*set, chain_id, header->height, header->hash(), *commit)) {
    return refuse("the block is not signed by more than two thirds of the validators");
  }
  auto proven = proven_account(*header, *address, *account_bytes, *proof);
  if (!proven) return refuse(proven.error());
  const ledger::Account& acct = *proven;
  Object o;
  o.num("height", header->height)
      .str("block", to_hex(header->hash()))
      .str("state_root", to_hex(header->state_root))
      .num("signers", commit->signatures.size())
      .num("validators", set->size())
      .str("balance", ledger::format_amount(acct.balance))
      .num("nonce", acct.nonce)
      .num("keys", acct.policy ? acct.policy->keys.size() : 0);
  return ok(o.done());
}

static std::string light_summary(const light::LightClient& client) {
  Object o;
  o.str("genesis_hash", to_hex(client.genesis_hash()))
      .num("chain_id", client.chain_id())
      .num("height", client.height())
      .num("validators", client.validators().size());
  return o.done();
}

static std::optional<Hash32> hash_input(std::string_view s) { return from_hex_fixed<32>(trim_unicode(s)); }

// Starts following the validator set from the genesis whose hash the wallet trusts, with the
// genesis header and registry a node served (hex of their encoding).
L1_EXPORT(l1_light_start) int l1_light_start(const char* hash_p, std::size_t hash_n, const char* start_p,
                                             std::size_t start_n) {
  auto hash = hash_input(text(hash_p, hash_n));
  if (!hash) return refuse("The network fingerprint must be 64 hex characters");
  auto served = decode_hex<light::GenesisStart>(text(start_p, start_n));
  if (!served) return refuse("the node's genesis is not readable");
  auto started = light::LightClient::start(*hash, *served);
  if (!started) return refuse(light::error_text(started.error()));
  g_light = std::move(*started);
  return ok(light_summary(*g_light));
}

// A followed set the wallet kept (hex of l1_light_save's answer), for this genesis only.
L1_EXPORT(l1_light_load) int l1_light_load(const char* hash_p, std::size_t hash_n, const char* kept_p,
                                           std::size_t kept_n) {
  auto hash = hash_input(text(hash_p, hash_n));
  if (!hash) return refuse("The network fingerprint must be 64 hex characters");
  auto kept = decode_hex<light::LightClient>(text(kept_p, kept_n));
  if (!kept || kept->genesis_hash() != *hash) return refuse("the kept validator set is for another network");
  g_light = std::move(*kept);
  return ok(light_summary(*g_light));
}

L1_EXPORT(l1_light_save) int l1_light_save() {
  if (!g_light) return refuse("No validator set is followed yet");
  return ok(to_hex(codec::encode(*g_light, "encode light client")));
}

// One validator-set change as the node served it (hex of its encoding).
L1_EXPORT(l1_light_apply) int l1_light_apply(const char* change_p, std::size_t change_n) {
  if (!g_light) return refuse("No validator set is followed yet");
  auto change = decode_hex<light::SetChange>(text(change_p, change_n));
  if (!change) return refuse("the validator change is not readable");
  if (auto applied = g_light->apply_change(*change); !applied) return refuse(light::error_text(applied.error()));
  return ok(light_summary(*g_light));
}

// An account proof as /api/proof serves it, checked with the followed set instead of the set
// the answer names: the commit must carry more than two thirds of its power for the header.
L1_EXPORT(l1_light_check_proof) int l1_light_check_proof(const char* address_p, std::size_t address_n,
                                                         const char* header_p, std::size_t header_n,
                                                         const char* commit_p, std::size_t commit_n,
                                                         const char* proof_p, std::size_t proof_n,
                                                         const char* account_p, std::size_t account_n) {
  if (!g_light) return refuse("No validator set is followed yet");
  auto address = crypto::parse_address(text(address_p, address_n));
  if (!address) return refuse(address.error());
  auto header = decode_hex<ledger::Header>(text(header_p, header_n));
  if (!header) return refuse("the block header is not readable");
  auto commit = decode_hex<validators::Commit>(text(commit_p, commit_n));
  if (!commit) return refuse("the signatures are not readable");
  auto proof_bytes = hex_input(text(proof_p, proof_n));
  auto account_bytes = hex_input(text(account_p, account_n));
  if (!proof_bytes || !account_bytes) return refuse("the node's answer is not hexadecimal");
  auto proof = state::decode_proof(*proof_bytes);
  if (!proof) return refuse("the state proof is not readable: " + proof.error().text());
  if (auto checked = g_light->verify_header(*header, *commit); !checked) {
    return refuse(light::error_text(checked.error()));
  }
  auto proven = proven_account(*header, *address, *account_bytes, *proof);
  if (!proven) return refuse(proven.error());
  const ledger::Account& acct = *proven;
  Object o;
  o.num("height", header->height)
      .str("block", to_hex(header->hash()))
      .num("signers", commit->signatures.size())
      .num("validators", g_light->validators().size())
      .str("balance", ledger::format_amount(acct.balance))
      .str("balance_units", std::to_string(acct.balance))
      .num("nonce", acct.nonce)
      .num("keys", acct.policy ? acct.policy->keys.size() : 0);
  return ok(o.done());
}

// The sample token's deployment input: supply (8, LE), name length, name, symbol length, symbol.
L1_EXPORT(l1_token_deploy_input) int l1_token_deploy_input(const char* supply_p, std::size_t supply_n,
                                                           const char* name_p, std::size_t name_n,
                                                           const char* symbol_p, std::size_t symbol_n) {
  auto supply = token_count(text(supply_p, supply_n), false);
  if (!supply) return refuse("Supply must be a whole number above zero");
  std::string_view name = trim_unicode(text(name_p, name_n));
  std::string_view symbol = trim_unicode(text(symbol_p, symbol_n));
  if (name.empty() || name.size() > 64 || !is_valid_utf8(name)) return refuse("Name must be 1 to 64 bytes");
  if (symbol.empty() || symbol.size() > 16 || !is_valid_utf8(symbol)) return refuse("Symbol must be 1 to 16 bytes");
  Bytes in;
  put_u64(in, *supply);
  in.push_back(static_cast<std::uint8_t>(name.size()));
  in.insert(in.end(), name.begin(), name.end());
  in.push_back(static_cast<std::uint8_t>(symbol.size()));
  in.insert(in.end(), symbol.begin(), symbol.end());
  return ok(to_hex(in));
}

L1_EXPORT(l1_token_transfer_input) int l1_token_transfer_input(const char* to_p, std::size_t to_n,
                                                               const char* amount_p, std::size_t amount_n) {
  auto to = crypto::parse_address(text(to_p, to_n));
  if (!to) return refuse(to.error());
  auto amount = token_count(text(amount_p, amount_n), false);
  if (!amount) return refuse(kTokenAmountError);
  Bytes in{1};
  in.insert(in.end(), to->begin(), to->end());
  put_u64(in, *amount);
  return ok(to_hex(in));
}

L1_EXPORT(l1_token_balance_input) int l1_token_balance_input(const char* holder_p, std::size_t holder_n) {
  auto holder = crypto::parse_address(text(holder_p, holder_n));
  if (!holder) return refuse(holder.error());
  Bytes in{2};
  in.insert(in.end(), holder->begin(), holder->end());
  return ok(to_hex(in));
}

L1_EXPORT(l1_token_info_input) int l1_token_info_input() { return ok("07"); }

// A balance query's output (8 bytes, LE) -> decimal text.
L1_EXPORT(l1_token_balance) int l1_token_balance(const char* out_p, std::size_t out_n) {
  auto out = from_hex(text(out_p, out_n));
  if (!out || out->size() != 8) return refuse("The token answered something unexpected");
  return ok(std::to_string(read_u64(out->data())));
}

// The token record -> {"name","symbol","supply"}.
L1_EXPORT(l1_token_info) int l1_token_info(const char* out_p, std::size_t out_n) {
  auto out = from_hex(text(out_p, out_n));
  if (!out || out->size() < 128) return refuse("This contract is not a token");
  const Bytes& r = *out;
  std::size_t name_len = r[126];
  if (127 + name_len + 1 > r.size()) return refuse("This contract is not a token");
  std::size_t symbol_len = r[127 + name_len];
  if (128 + name_len + symbol_len > r.size()) return refuse("This contract is not a token");
  std::string name(r.begin() + 127, r.begin() + 127 + static_cast<std::ptrdiff_t>(name_len));
  std::string symbol(r.begin() + 128 + static_cast<std::ptrdiff_t>(name_len),
                     r.begin() + 128 + static_cast<std::ptrdiff_t>(name_len + symbol_len));
  Object o;
  o.str("name", utf8_lossy(std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size())))
      .str("symbol", utf8_lossy(std::span(reinterpret_cast<const std::uint8_t*>(symbol.data()), symbol.size())))
      .str("supply", std::to_string(read_u64(r.data() + 70)));
  return ok(o.done());
}
