// JSON objects written straight into text, for answers of many objects (the
// explorer's lists, the exchange's events) where building nlohmann-json
// values costs several times more than the answer is worth. The text is what
// nlohmann-json writes for the same values: compact, members in ascending
// byte order of their names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/bytes.h"

namespace l1::api {

// A JSON string: quoted, with '"', '\' and control characters escaped as
// nlohmann-json escapes them. Invalid UTF-8 is replaced first.
void append_json_string(std::string& out, std::string_view text);

class JsonObjectText {
 public:
  // Member names must outlive the object (string literals). Each name once.
  JsonObjectText& number(std::string_view name, std::uint64_t value);
  JsonObjectText& boolean(std::string_view name, bool value);
  JsonObjectText& null(std::string_view name);
  JsonObjectText& string(std::string_view name, std::string_view text);
  JsonObjectText& hex(std::string_view name, ByteSpan bytes);
  // A value already written as JSON text.
  JsonObjectText& raw(std::string_view name, std::string_view json);

  // The object with its members sorted by name.
  void append_to(std::string& out) const;
  std::string text() const;

 private:
  struct Member {
    std::string_view name;
    std::size_t at = 0;
    std::size_t size = 0;
  };
  JsonObjectText& add(std::string_view name, std::size_t start);

  std::string values_;
  std::vector<Member> members_;
};

// "[" a "," b ... "]" from values already written as JSON text.
class JsonArrayText {
 public:
  JsonArrayText() : text_("[") {}
  JsonArrayText& add(const JsonObjectText& object);
  JsonArrayText& add_raw(std::string_view json);
  std::size_t size() const { return count_; }
  std::string take() &&;

 private:
  std::string text_;
  std::size_t count_ = 0;
};

}  // namespace l1::api
