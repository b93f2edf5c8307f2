// The number forms of the JSON answers that nlohmann-json does not print by
// itself: decimals that never use an exponent, and fixed two-decimal shares.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/response.h"

namespace l1::api {

// The shortest decimal that reads back as the same double, without exponent
// or sign and without a fraction part for a whole number: 2, 0.5, 0.0000001.
// The value must be finite and not negative.
std::string decimal_text(double value);

// The same with a fraction part always present, as JSON floats are written:
// 14.0, 0.5, 0.00001. "null" for a value that is not finite.
std::string float_text(double value);

// Exactly two decimals, rounded to nearest: 33.33, 100.00.
std::string two_decimals(double value);

// The compact JSON of `object` with the top-level member `member` written as
// the float `value` in the form of float_text.
Response json_answer_with_float(nlohmann::json object, const std::string& member, double value);

}  // namespace l1::api
