// The genesis file's JSON form. Reading follows ordinary object rules: keys in
// any order, unknown keys ignored, known keys required once each.
#include <array>
#include <set>
#include <nlohmann/json.hpp>

#include "ledger/genesis/genesis.h"

namespace l1::ledger {
namespace {

using Json = nlohmann::ordered_json;

// Thrown from the parse callback to stop at the first repeated known key, then turned into the
// error text by parse_genesis_json.
struct DuplicateField {
  std::string name;
};

// These names are checked for repeats during parsing and for presence afterwards; faucet_address
// alone may be absent.
constexpr std::array<std::string_view, 7> kGenesisFields = {"name",       "ticker",      "chain_id",      "rules",
                                                            "validators", "allocations", "faucet_address"};
constexpr std::array<std::string_view, 5> kRulesFields = {"min_stake", "unbonding_days", "max_missed_blocks",
                                                          "double_sign_slash_percent", "max_block_txs"};

template <std::size_t N>
bool known(const std::array<std::string_view, N>& names, const std::string& key) {
  for (std::string_view n : names) {
    if (n == key) return true;
  }
  return false;
}

std::string missing(std::string_view field) { return "missing field `" + std::string(field) + "`"; }
std::string invalid(std::string_view field, std::string_view expected) {
  return "invalid type for `" + std::string(field) + "`: expected " + std::string(expected);
}

// Accepts only JSON numbers parsed as unsigned integers, so -1 and 5.0 are refused. Values above
// T's maximum are rejected too: 4294967296 fails for uint32_t.
template <class T>
std::optional<T> unsigned_of(const Json& j) {
  if (!j.is_number_unsigned()) return std::nullopt;
  auto v = j.get<std::uint64_t>();
  if (v > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(v);
}

// Any JSON number, integer or not, is read as a double, so 14 and 14.5 both pass.
std::optional<double> float_of(const Json& j) {
  if (!j.is_number()) return std::nullopt;
  return j.get<double>();
}

Result<Rules, std::string> read_rules(const Json& j) {
  if (!j.is_object()) return Err{invalid("rules", "an object")};
  Rules r;
  std::set<std::string> seen;
  // Keys are read in file order. Unknown ones are recorded in seen but otherwise ignored, and the
  // first wrongly typed known key stops the read.
  for (const auto& [key, value] : j.items()) {
    seen.insert(key);
    if (key == "min_stake") {
      auto v = unsigned_of<std::uint64_t>(value);
      if (!v) return Err{invalid(key, "an unsigned 64-bit number")};
      r.min_stake = *v;
    } else if (key == "unbonding_days") {
      auto v = float_of(value);
      if (!v) return Err{invalid(key, "a number")};
      r.unbonding_days = *v;
    } else if (key == "max_missed_blocks") {
      auto v = unsigned_of<std::uint32_t>(value);
      if (!v) return Err{invalid(key, "an unsigned 32-bit number")};
      r.max_missed_blocks = *v;
    } else if (key == "double_sign_slash_percent") {
      auto v = float_of(value);
      if (!v) return Err{invalid(key, "a number")};
      r.double_sign_slash_percent = *v;
    } else if (key == "max_block_txs") {
      auto v = unsigned_of<std::uint32_t>(value);
      if (!v) return Err{invalid(key, "an unsigned 32-bit number")};
      r.max_block_txs = *v;
    }
  }
  // Presence is checked only after every key is read, so a type error is reported before a missing
  // field.
  for (std::string_view f : kRulesFields) {
    if (!seen.count(std::string(f))) return Err{missing(f)};
  }
  return r;
}

Result<std::vector<std::pair<std::string, std::uint64_t>>, std::string> read_allocations(const Json& j) {
  // An empty array is accepted and yields no allocations.
  if (!j.is_array()) return Err{invalid("allocations", "an array")};
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const Json& entry : j) {
    if (!entry.is_array()) return Err{invalid("allocations", "an array of [address, amount] pairs")};
    if (entry.size() != 2) {
      // For example ["addr", 5, 6] gives "invalid length 3, expected 2".
      return Err{"invalid length " + std::to_string(entry.size()) + ", expected 2"};
    }
    if (!entry[0].is_string()) return Err{invalid("allocations", "an address string")};
    auto amount = unsigned_of<std::uint64_t>(entry[1]);
    if (!amount) return Err{invalid("allocations", "an unsigned 64-bit amount")};
    out.emplace_back(entry[0].get<std::string>(), *amount);
  }
  return out;
}

}  // namespace

Result<Genesis, std::string> parse_genesis_json(std::string_view text) {
  Json doc;
  try {
    // Known keys may appear once: the callback sees every key of every
    // object; the first object is the file, the object under "rules" its rules.
    std::vector<std::set<std::string>> keys;
    // kinds and keys form a stack with one entry per open object, holding its kind and the known
    // keys seen in it; arrays push nothing.
    std::vector<int> kinds;  // 0 file, 1 rules, 2 other
    std::string last_top_key;
    auto check = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
      switch (event) {
        case Json::parse_event_t::object_start: {
          int kind = 2;
          if (kinds.empty()) kind = 0;
          else if (kinds.size() == 1 && kinds[0] == 0 && last_top_key == "rules") kind = 1;
          kinds.push_back(kind);
          keys.emplace_back();
          break;
        }
        case Json::parse_event_t::object_end:
          kinds.pop_back();
          keys.pop_back();
          break;
        case Json::parse_event_t::key: {
          const std::string key = parsed.get<std::string>();
          const int kind = kinds.back();
          // Remembered so that the next object_start knows which top-level key its value belongs
          // to.
          if (kind == 0) last_top_key = key;
          bool is_known = (kind == 0 && known(kGenesisFields, key)) || (kind == 1 && known(kRulesFields, key));
          // insert reports false when the key is already in this object, so a second "name" in the
          // file or "min_stake" in rules throws. Unknown keys may repeat.
          if (is_known && !keys.back().insert(key).second) throw DuplicateField{key};
          break;
        }
        default:
          break;
      }
      // Returning true keeps every parsed element.
      return true;
    };
    doc = Json::parse(text.begin(), text.end(), check);
  } catch (const DuplicateField& d) {
    return Err{"duplicate field `" + d.name + "`"};
  } catch (const nlohmann::json::exception& e) {
    // Syntax errors carry the library's own message text.
    return Err{std::string(e.what())};
  }

  // A well-formed JSON array or number at top level parses but is refused here.
  if (!doc.is_object()) return Err{std::string("invalid type: expected a genesis object")};
  Genesis g;
  std::set<std::string> seen;
  for (const auto& [key, value] : doc.items()) {
    seen.insert(key);
    if (key == "name" || key == "ticker" || key == "validators") {
      if (!value.is_string()) return Err{invalid(key, "a string")};
      (key == "name" ? g.name : key == "ticker" ? g.ticker : g.validators) = value.get<std::string>();
    } else if (key == "chain_id") {
      auto v = unsigned_of<std::uint32_t>(value);
      if (!v) return Err{invalid(key, "an unsigned 32-bit number")};
      g.chain_id = *v;
    } else if (key == "rules") {
      auto rules = read_rules(value);
      if (!rules) return Err{rules.error()};
      g.rules = *rules;
    } else if (key == "allocations") {
      auto allocations = read_allocations(value);
      if (!allocations) return Err{allocations.error()};
      g.allocations = std::move(allocations).value();
    } else if (key == "faucet_address") {
      // An explicit null and an absent key both leave no faucet address.
      if (value.is_null()) {
        g.faucet_address.reset();
      } else if (value.is_string()) {
        g.faucet_address = value.get<std::string>();
      } else {
        return Err{invalid(key, "a string or null")};
      }
    }
  }
  for (std::string_view f : kGenesisFields) {
    // Every field but faucet_address is required; the rules fields were already required inside
    // read_rules.
    if (f != "faucet_address" && !seen.count(std::string(f))) return Err{missing(f)};
  }
  return g;
}

std::string genesis_json(const Genesis& g) {
  // ordered_json keeps insertion order, so the keys come out in the order they are set below.
  Json rules = Json::object();
  rules["min_stake"] = g.rules.min_stake;
  rules["unbonding_days"] = g.rules.unbonding_days;
  rules["max_missed_blocks"] = g.rules.max_missed_blocks;
  rules["double_sign_slash_percent"] = g.rules.double_sign_slash_percent;
  rules["max_block_txs"] = g.rules.max_block_txs;
  Json allocations = Json::array();
  for (const auto& [address, amount] : g.allocations) allocations.push_back(Json::array({address, amount}));
  Json doc = Json::object();
  doc["name"] = g.name;
  doc["ticker"] = g.ticker;
  doc["chain_id"] = g.chain_id;
  doc["rules"] = std::move(rules);
  doc["validators"] = g.validators;
  doc["allocations"] = std::move(allocations);
  // A missing faucet address is written as null, which parse_genesis_json reads back as absent.
  doc["faucet_address"] = g.faucet_address ? Json(*g.faucet_address) : Json(nullptr);
  return doc.dump(2);
}

}  // namespace l1::ledger
