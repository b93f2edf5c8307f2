// Direct JSON text for objects of fixed shapes.
#include "api/json_text.h"

#include <algorithm>
#include <charconv>

#include "util/hex.h"
#include "util/text.h"

namespace l1::api {

// Invalid UTF-8 is replaced lossily, and the result is escaped through one recursive call. The
// replaced text is valid, so that call goes straight to the escaping loop.
void append_json_string(std::string& out, std::string_view text) {
  if (!is_valid_utf8(text)) {
    const std::string replaced = utf8_lossy(as_bytes(text));
    append_json_string(out, replaced);
    return;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kDigits[byte >> 4];
          out += kDigits[byte & 15];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

JsonObjectText& JsonObjectText::add(std::string_view name, std::size_t start) {
  // A member records only its name and its slice of values_, from start to the current end. Values
  // sit in one buffer in the order of the calls.
  members_.push_back({name, start, values_.size() - start});
  return *this;
}

JsonObjectText& JsonObjectText::number(std::string_view name, std::uint64_t value) {
  const std::size_t start = values_.size();
  // Twenty characters hold the largest uint64, 18446744073709551615, so to_chars always fits.
  char digits[20];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  values_.append(digits, written.ptr);
  return add(name, start);
}

JsonObjectText& JsonObjectText::boolean(std::string_view name, bool value) {
  const std::size_t start = values_.size();
  values_ += value ? "true" : "false";
  return add(name, start);
}

JsonObjectText& JsonObjectText::null(std::string_view name) {
  const std::size_t start = values_.size();
  values_ += "null";
  return add(name, start);
}

JsonObjectText& JsonObjectText::string(std::string_view name, std::string_view text) {
  const std::size_t start = values_.size();
  append_json_string(values_, text);
  return add(name, start);
}

JsonObjectText& JsonObjectText::hex(std::string_view name, ByteSpan bytes) {
  const std::size_t start = values_.size();
  values_ += '"';
  values_ += to_hex(bytes);
  values_ += '"';
  return add(name, start);
}

JsonObjectText& JsonObjectText::raw(std::string_view name, std::string_view json) {
  const std::size_t start = values_.size();
  values_ += json;
  return add(name, start);
}

void JsonObjectText::append_to(std::string& out) const {
  // Sorting a copy by string_view order (byte order) leaves members_ in call order, so append_to
  // can run any number of times. A name given twice is written twice.
  std::vector<Member> sorted = members_;
  std::sort(sorted.begin(), sorted.end(), [](const Member& a, const Member& b) { return a.name < b.name; });
  out += '{';
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, sorted[i].name);
    out += ':';
    out.append(values_, sorted[i].at, sorted[i].size);
  }
  out += '}';
}

std::string JsonObjectText::text() const {
  std::string out;
  append_to(out);
  return out;
}

JsonArrayText& JsonArrayText::add(const JsonObjectText& object) {
  // The post-increment puts a comma before every element but the first.
  if (count_++ > 0) text_ += ',';
  object.append_to(text_);
  return *this;
}

JsonArrayText& JsonArrayText::add_raw(std::string_view json) {
  if (count_++ > 0) text_ += ',';
  text_ += json;
  return *this;
}

// This is rvalue-qualified because it closes the bracket and moves the buffer out, so it is used
// once, on a temporary or after std::move.
std::string JsonArrayText::take() && {
  text_ += ']';
  return std::move(text_);
}

}  // namespace l1::api
