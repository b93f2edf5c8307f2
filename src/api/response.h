// The answer every handler produces, and the JSON and error forms of it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/bytes.h"

namespace l1::api {

struct Response {
  std::string content_type = "application/json";
  std::uint16_t status = 200;
  std::string body;  // bytes
  bool busy = false;  // the node had no room for the request; counted by the server
  // When set, the answer is what this returns, worked out off the HTTP workers
  // (it waits on other nodes).
  std::function<Response()> later = nullptr;
};

// 503 {"error":"The node is busy; try again shortly"}, marked busy.
Response busy_answer();

// The given status with {"error": message}.
Response error_answer(std::uint16_t status, std::string_view message);

// 200 with the compact JSON text; invalid UTF-8 in strings is replaced, never thrown.
Response json_answer(const nlohmann::json& value);

// 200 with canonical bytes as "application/octet-stream".
Response encoded_answer(Bytes bytes);

}  // namespace l1::api
