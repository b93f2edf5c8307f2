/*
 * Turns an execution receipt into the JSON the query and receipt routes return: each event as hex
 * contract and data, the created address or null, gas used, the success flag and the hex output,
 * plus on failure the output read as lossy UTF-8 text.
 */
#include "api/receipt_json.h"

#include "util/hex.h"
#include "util/text.h"

namespace l1::api {

nlohmann::json receipt_json(const ledger::Receipt& receipt) {
  nlohmann::json events = nlohmann::json::array();
  for (const ledger::Event& e : receipt.events) {
    events.push_back({{"contract", to_hex(e.contract)}, {"data", to_hex(e.data)}});
  }
  nlohmann::json out;
  out["created"] = receipt.created ? nlohmann::json(to_hex(*receipt.created)) : nlohmann::json(nullptr);
  out["events"] = std::move(events);
  out["gas_used"] = receipt.gas_used;
  out["message"] = receipt.success ? nlohmann::json(nullptr) : nlohmann::json(utf8_lossy(receipt.output));
  out["ok"] = receipt.success;
  out["output"] = to_hex(receipt.output);
  return out;
}

}  // namespace l1::api
