// The exchange's events as the indexer reads them: fixed byte ranges of the
// event data, numbers little-endian and read only when the data reaches
// their last byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "api/json_text.h"
#include "util/bytes.h"

namespace l1::api {

// Shorter events are never listed.
inline constexpr std::size_t kListedEventSize = 65;

// The 8 bytes at `offset` as a little-endian number; 0 when the data ends
// before their last byte. Also reads the exchange's query answers.
std::uint64_t number_at(ByteSpan data, std::size_t offset);

// Swaps of types 2 and 3 count as trades in the 24-hour totals.
bool is_trade(std::uint8_t type);
// Amount A (bytes 65-72), the coin side of every exchange event.
std::uint64_t event_amount_a(ByteSpan data);

// (Q + R1) / R0 in doubles written by decimal_text; "0" when R0 is 0.
std::string price_native(std::uint64_t r1, std::uint64_t q, std::uint64_t r0);

// The members an event object takes from the data alone (maker, pairId,
// eventType, the amount fields, priceNative and reserves), or nothing for an
// event that is not listed: shorter than 65 bytes or of a type outside 2, 3,
// 4, 6 and 7.
std::optional<JsonObjectText> event_fields(ByteSpan data);

}  // namespace l1::api
