// The JSON form of a receipt, as the API and the contract runner show it.
#pragma once

#include <nlohmann/json.hpp>

#include "ledger/records/receipt.h"

namespace l1::api {

// {"created", "events", "gas_used", "message", "ok", "output"}; the message
// is the output read as UTF-8 (invalid sequences replaced) on failure, else
// null.
nlohmann::json receipt_json(const ledger::Receipt& receipt);

}  // namespace l1::api
