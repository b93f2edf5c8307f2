/*
 * Implements NodeClient over one cpp-httplib client. The status, account and receipt routes share
 * get_json_text, which turns transport failures and non-200 answers into one-line errors; each
 * then parses the body without exceptions and checks every member it needs for type, rejecting the
 * whole answer when one is missing or wrongly typed. submit posts raw transaction bytes and sorts
 * the answer into accepted, refused or no answer, counting it as accepted only when the node
 * echoes the expected id in hex.
 */
#include "load/node_client.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "util/hex.h"

namespace l1::load {
namespace {

using nlohmann::json;

// The member as an unsigned number, or nothing when absent or another type.
std::optional<std::uint64_t> unsigned_member(const json& object, const char* name) {
  // Negative or fractional numbers count as absent, as do strings holding digits.
  auto it = object.find(name);
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::optional<std::string> string_member(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Amount texts are never "0" for a parse, but balances are.
std::optional<ledger::Amount> amount_text(const std::string& text) {
  if (text == "0") return ledger::Amount{0};
  auto amount = ledger::parse_amount(text);
  // Any balance text that parse_amount rejects leaves the balance absent, so account() fails.
  if (!amount) return std::nullopt;
  return *amount;
}

std::string describe(httplib::Error error) {
  switch (error) {
    case httplib::Error::Connection: return "cannot connect";
    case httplib::Error::ConnectionTimeout: return "connecting timed out";
    case httplib::Error::Read: return "the connection ended without an answer";
    case httplib::Error::Write: return "cannot send the request";
    // Other transport errors fall back to httplib's own wording.
    default: return httplib::to_string(error);
  }
}

json parse_object(const std::string& text) {
  // Parsed with exceptions off, so malformed text yields a discarded value; anything that is not
  // an object becomes null, on which find returns end and every member reads as absent.
  json value = json::parse(text, nullptr, false);
  return value.is_object() ? value : json();
}

}  // namespace

NodeClient::NodeClient(const std::string& base_url) : client_(std::make_unique<httplib::Client>(base_url)) {
  // Keep-alive lets all of one client's requests share a single connection.
  client_->set_keep_alive(true);
  // Headers and body leave in separate writes; without this each request
  // waits for the peer's delayed acknowledgement.
  client_->set_tcp_nodelay(true);
  // 5 s to connect, 30 s for each read or write.
  client_->set_connection_timeout(5, 0);
  client_->set_read_timeout(30, 0);
  client_->set_write_timeout(30, 0);
}

NodeClient::~NodeClient() = default;

Result<std::string, std::string> NodeClient::get_json_text(const std::string& path) {
  auto res = client_->Get(path);
  if (!res) return Err{"GET " + path + ": " + describe(res.error())};
  // Non-200 answers keep the node's body in the error text.
  if (res->status != 200) return Err{"GET " + path + " answered " + std::to_string(res->status) + ": " + res->body};
  return res->body;
}

Result<NodeStatus, std::string> NodeClient::status() {
  auto text = get_json_text("/api/status");
  if (!text) return Err{text.error()};
  json object = parse_object(*text);
  auto chain_id = unsigned_member(object, "chain_id");
  auto height = unsigned_member(object, "height");
  auto pending = unsigned_member(object, "pending");
  // chain_id must fit in 32 bits; tx_count is optional and stays empty when absent.
  if (!chain_id || *chain_id > UINT32_MAX || !height || !pending) {
    return Err{std::string("GET /api/status: not a status answer")};
  }
  return NodeStatus{static_cast<std::uint32_t>(*chain_id), *height, *pending, unsigned_member(object, "tx_count")};
}

Result<AccountView, std::string> NodeClient::account(const crypto::Address& address) {
  const std::string path = "/api/account/" + to_hex(address);
  auto text = get_json_text(path);
  if (!text) return Err{text.error()};
  json object = parse_object(*text);
  auto balance_text = string_member(object, "balance");
  auto next_nonce = unsigned_member(object, "next_nonce");
  auto next_keys = unsigned_member(object, "next_keys");
  std::optional<ledger::Amount> balance = balance_text ? amount_text(*balance_text) : std::nullopt;
  if (!balance || !next_nonce || !next_keys) return Err{"GET " + path + ": not an account answer"};
  return AccountView{*balance, *next_nonce, *next_keys};
}

Result<ReceiptView, std::string> NodeClient::receipt(const Hash32& id) {
  const std::string path = "/api/receipt/" + to_hex(id);
  auto text = get_json_text(path);
  if (!text) return Err{text.error()};
  json object = parse_object(*text);
  auto found = object.find("found");
  if (found == object.end() || !found->is_boolean()) return Err{"GET " + path + ": not a receipt answer"};
  ReceiptView view;
  // A receipt that is not found returns the default view; ok and height are required only when
  // found is true.
  if (!found->get<bool>()) return view;
  auto ok = object.find("ok");
  auto height = unsigned_member(object, "height");
  if (ok == object.end() || !ok->is_boolean() || !height) return Err{"GET " + path + ": not a receipt answer"};
  view.found = true;
  view.ok = ok->get<bool>();
  view.height = *height;
  return view;
}

Submission NodeClient::submit(ByteSpan tx, const Hash32& id) {
  auto res = client_->Post("/api/tx", reinterpret_cast<const char*>(tx.data()), tx.size(), "application/octet-stream");
  if (!res) return {SubmitOutcome::kNoAnswer, "no answer: " + describe(res.error())};
  json object = parse_object(res->body);
  if (res->status == 200) {
    auto answered = string_member(object, "id");
    // A 200 whose id is missing or differs counts as a refusal, with the body as its text.
    if (answered && *answered == to_hex(id)) return {SubmitOutcome::kAccepted, {}};
    return {SubmitOutcome::kRefused, "accepted under an unexpected id: " + res->body};
  }
  if (res->status == 400) {
    // A 400 with an error member gives the node's own text, such as kPoolFullText.
    if (auto error = string_member(object, "error")) return {SubmitOutcome::kRefused, *error};
  }
  // Any other status, or a 400 without an error string, is refused with the raw status and body.
  return {SubmitOutcome::kRefused, "answer " + std::to_string(res->status) + ": " + res->body};
}

}  // namespace l1::load
