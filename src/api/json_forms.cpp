// Number forms of the JSON answers.
#include "api/json_forms.h"

#include <array>
#include <charconv>
#include <cmath>

#include "util/fatal.h"

namespace l1::api {

std::string decimal_text(double value) {
  // The largest double has 309 integer digits; the shortest form of the
  // smallest one has 324 places after the point.
  std::array<char, 400> buffer{};
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (written.ec != std::errc()) fatal("decimal text fits");
  return std::string(buffer.data(), written.ptr);
}

std::string float_text(double value) {
  if (!std::isfinite(value)) return "null";
  std::string text = decimal_text(value);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string two_decimals(double value) {
  std::array<char, 400> buffer{};
  const auto written =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 2);
  if (written.ec != std::errc()) fatal("decimal text fits");
  return std::string(buffer.data(), written.ptr);
}

Response json_answer_with_float(nlohmann::json object, const std::string& member, double value) {
  // A null written in the member's place is the only text of that shape:
  // inside strings the quotes would be escaped.
  object[member] = nullptr;
  Response response = json_answer(object);
  const std::string placeholder = "\"" + member + "\":null";
  const std::size_t at = response.body.find(placeholder);
  if (at == std::string::npos) fatal("float member written");
  response.body.replace(at + placeholder.size() - 4, 4, float_text(value));
  return response;
}

}  // namespace l1::api
